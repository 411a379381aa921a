/*
 * Converts identifiers between the text forms of bridge documents and numbers. The parsers accept
 * only digits, after an optional sign, and report any deviation as nullopt. The formatters write
 * one canonical form that the matching parser reads back.
 */
#include "core/bridge/value_formats.h"

#include <charconv>

namespace tw::bridge {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

// Overflow is caught before the multiply. Take 18446744073709551615: before its last digit 5,
// value is 1844674407370955161, which equals (max-5)/10, so it passes. A final 6 would give
// (max-6)/10 = 1844674407370955160, below value, and reject. A lone "+" leaves text empty and
// fails.
std::optional<std::uint64_t> parse_decimal64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Length is tested before the '+' is removed, so "+" with 31 digits passes and "+" with 32 fails.
// Each digit shifts the pair left by four bits, carrying low's top nibble into high.
std::optional<protocol::Uint128> parse_session_hex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  protocol::Uint128 value;
  for (char c : text) {
    auto digit = hex_digit(c);
    if (!digit) return std::nullopt;
    value.high = (value.high << 4) | (value.low >> 60);
    value.low = (value.low << 4) | *digit;
  }
  return value;
}

std::optional<std::array<std::uint8_t, 32>> parse_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto high = hex_digit(text[2 * i]);
    auto low = hex_digit(text[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>((*high << 4) | *low);
  }
  return bytes;
}

std::string format_decimal64(std::uint64_t value) {
  // Twenty characters hold the 20 digits of 2^64-1, so to_chars always fits.
  char buffer[20];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The string fills from the right: i=0 puts high's lowest nibble at index 15 and low's at 31.
// Leading zeros stay, so 1 formats as 31 zeros then "1".
std::string format_session_hex(protocol::Uint128 value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[15 - i] = kDigits[(value.high >> (4 * i)) & 0xF];
    out[31 - i] = kDigits[(value.low >> (4 * i)) & 0xF];
  }
  return out;
}

}  // namespace tw::bridge
