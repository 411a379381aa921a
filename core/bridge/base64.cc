#include "core/bridge/base64.h"

#include <array>

namespace tw::bridge {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

// The same values placed where they land in a group's 24 bits, one table per position; an
// invalid character sets the top bit. A group is then four loads and three ors, and the
// validity of a whole run of groups is one test after it instead of a branch per group.
constexpr std::uint32_t kShiftedInvalid = 0x8000'0000;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_shifted_tables() {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (std::size_t position = 0; position < 4; ++position) {
    for (std::size_t c = 0; c < 256; ++c) {
      tables[position][c] = kDecode[c] == kInvalid
                                ? kShiftedInvalid
                                : std::uint32_t{kDecode[c]} << (18 - 6 * position);
    }
  }
  return tables;
}
constexpr auto kShifted = make_shifted_tables();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

  // Written through a pointer into a buffer sized up front: appending byte by byte kept a
  // capacity check in the loop and made decoding the largest cost of a video frame command.
  const std::size_t groups = text.size() / 4;
  std::vector<std::uint8_t> out(groups * 3 - padding);
  std::uint8_t* to = out.data();
  const std::size_t full_groups = groups - (padding > 0 ? 1 : 0);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t seen = 0;
  for (std::size_t g = 0; g < full_groups; ++g, in += 4, to += 3) {
    const std::uint32_t v =
        kShifted[0][in[0]] | kShifted[1][in[1]] | kShifted[2][in[2]] | kShifted[3][in[3]];
    seen |= v;
    to[0] = static_cast<std::uint8_t>(v >> 16);
    to[1] = static_cast<std::uint8_t>(v >> 8);
    to[2] = static_cast<std::uint8_t>(v);
  }
  if ((seen & kShiftedInvalid) != 0) return std::nullopt;
  if (padding == 0) return out;

  const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]];
  if (a == kInvalid || b == kInvalid) return std::nullopt;
  if (padding == 2) {
    if ((b & 0x0F) != 0) return std::nullopt;  // trailing bits must be zero
    to[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    return out;
  }
  const std::uint8_t c = kDecode[in[2]];
  if (c == kInvalid || (c & 0x03) != 0) return std::nullopt;
  to[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  to[1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back('=');
  }
  return out;
}

}  // namespace tw::bridge
