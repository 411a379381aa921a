/*
 * Scans the text once, accepting an ASCII byte alone and a longer sequence only when its lead
 * byte, second-byte range and continuation bytes all fit well-formed UTF-8; the first bad or
 * cut-off sequence returns false.
 */
#include "host/kit/utf8.h"

#include <cstddef>
#include <cstdint>

namespace tw::host {

bool isValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    // The bounds of the second byte exclude overlong forms, surrogates and values
    // above U+10FFFF (Unicode table 3-7).
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A lead byte 0xE2 at i = n - 2 needs two more bytes but only one remains: n - i = 2 <= 2
    // rejects it before any read past the end.
    if (n - i <= extra) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace tw::host
