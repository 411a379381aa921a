// The text formats of identifiers and keys in the bridge documents.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/message.h"

namespace tw::bridge {

// Decimal digits of a 64-bit unsigned value, with one optional leading '+'.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal64(std::string_view text);

// 32 hexadecimal digits, or '+' and 31 digits, first digit most significant.
[[nodiscard]] std::optional<protocol::Uint128> parse_session_hex(std::string_view text);

// 64 hexadecimal digits, two per byte, high nibble first.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> parse_hex32(std::string_view text);

// The canonical forms the bridge writes: no sign, no leading zeros; 32 lowercase digits.
[[nodiscard]] std::string format_decimal64(std::uint64_t value);
[[nodiscard]] std::string format_session_hex(protocol::Uint128 value);

}  // namespace tw::bridge
