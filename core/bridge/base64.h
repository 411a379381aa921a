// Canonical Base64 (RFC 4648 standard alphabet, padded) as the bridge documents carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::bridge {

// Only the one canonical spelling of a byte string is accepted: padding present and
// exact, and the unused low bits of the last character zero. Two spellings of the same
// bytes would let two different documents mean the same command.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace tw::bridge
