// Byte helpers shared by the protocol tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tw::protocol::test {

// "54 57 4e" -> {0x54, 0x57, 0x4E}; spaces are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  // Hex digits are paired into bytes in order, and any character that is not a hex digit is
  // skipped, not only spaces.
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      // The second digit completes the byte: for "4e", high is 4 and v is 14, giving 4 << 4 | 14 =
      // 0x4E.
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A final unpaired digit is still waiting in high and is dropped.
  return out;
}

// A frame with a correct header around `body`.
inline std::vector<std::uint8_t> frame(std::uint8_t type_code,
                                       const std::vector<std::uint8_t>& body) {
  // Seven header bytes: the letters TWND, the two bytes 00 01, then the type code.
  std::vector<std::uint8_t> out = {'T', 'W', 'N', 'D', 0x00, 0x01, type_code};
  const auto n = static_cast<std::uint32_t>(body.size());
  // Four length bytes follow, most significant first, so a 3-byte body adds 00 00 00 03 and the
  // header totals 11 bytes.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// a is taken by value, so the caller's vector is left as it was and the extended copy is returned.
inline std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a,
                                     const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tw::protocol::test
