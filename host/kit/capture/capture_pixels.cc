/*
 * Two in-place passes over a 4-byte-per-pixel image whose rows sit `stride` bytes apart.
 * forceOpaque ORs 0xFF000000 into each pixel read as a native 32-bit word. drawCursor blends a
 * premultiplied cursor over the image, clipped to its bounds.
 */
#include "host/kit/capture/capture_pixels.h"

#include <algorithm>
#include <cstring>

namespace tw::host {

void forceOpaque(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                 std::int32_t stride) {
  for (std::int32_t y = 0; y < height; ++y) {
    // The row offset is computed in ptrdiff_t so that y * stride cannot overflow int32 on tall
    // images; stride is in bytes and may exceed width * 4.
    auto* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    // Word-wise, so that the compiler vectorises it.
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint32_t word;
      // memcpy reads the word from a byte pointer without relying on alignment.
      std::memcpy(&word, row + x * 4, 4);
      word |= 0xFF000000u;
      std::memcpy(row + x * 4, &word, 4);
    }
  }
}

void drawCursor(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                const std::uint32_t* cursor, std::int32_t cursorWidth, std::int32_t cursorHeight,
                std::int32_t x, std::int32_t y) {
  // Clipping: a 32x32 cursor at x = -10 on a 100-wide image gives x0 = 0 and x1 = 22, and the
  // first pixel drawn reads cursor column px - x = 10.
  const std::int32_t x0 = std::max(0, x);
  const std::int32_t y0 = std::max(0, y);
  const std::int32_t x1 = std::min(width, x + cursorWidth);
  const std::int32_t y1 = std::min(height, y + cursorHeight);
  for (std::int32_t py = y0; py < y1; ++py) {
    auto* row = pixels + static_cast<std::ptrdiff_t>(py) * stride;
    // py - y is never negative because py starts at y0 >= y.
    const std::uint32_t* source = cursor + static_cast<std::ptrdiff_t>(py - y) * cursorWidth;
    for (std::int32_t px = x0; px < x1; ++px) {
      const std::uint32_t c = source[px - x];
      const std::uint32_t a = c >> 24;
      // A fully transparent pixel would leave the destination unchanged anyway, since (d * 255 +
      // 127) / 255 == d.
      if (a == 0) continue;
      std::uint8_t* d = row + px * 4;
      // The + 127 rounds the scaled destination to the nearest value: a = 128 and d = 200 give
      // (200 * 127 + 127) / 255 = 100.
      const std::uint32_t inverse = 255 - a;
      // Premultiplied source: out = source + destination * (1 - alpha).
      d[0] = static_cast<std::uint8_t>((c & 0xFF) + (d[0] * inverse + 127) / 255);
      d[1] = static_cast<std::uint8_t>(((c >> 8) & 0xFF) + (d[1] * inverse + 127) / 255);
      d[2] = static_cast<std::uint8_t>(((c >> 16) & 0xFF) + (d[2] * inverse + 127) / 255);
      // The word's bits 0-7, 8-15, 16-23 and 24-31 go to bytes 0 to 3 in that order, so the
      // cursor's alpha lands in the image's fourth byte.
      d[3] = static_cast<std::uint8_t>(a + (d[3] * inverse + 127) / 255);
    }
  }
}

}  // namespace tw::host
