// Standard Base64 (RFC 4648 section 4) for the stored documents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::host {

[[nodiscard]] std::string encodeBase64(std::span<const std::uint8_t> bytes);

// Only the canonical form: the standard alphabet, '=' padding to a multiple of four, and
// zero bits after the last byte. Anything else is nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace tw::host
