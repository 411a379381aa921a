/*
 * Plain loops over 32-bit BGRA rows addressed through a stride: forceOpaque sets alpha, drawCursor
 * blends a premultiplied cursor clipped to the image, and scaleImage box-averages one image into
 * another. None of them allocate or check pointers; callers pass buffers covering height rows of
 * stride bytes.
 */
#include "host/platform/x11/capture/x11_frame_pixels.h"

#include <algorithm>
#include <cstring>

namespace tw::platform::x11 {

void forceOpaque(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                 std::int32_t stride) {
  for (std::int32_t y = 0; y < height; ++y) {
    auto* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    // Word-wise, so that the compiler vectorises it.
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint32_t word;
      // memcpy avoids unaligned or aliased 32-bit access; on a little-endian host the word's top
      // byte is byte 3, the alpha of BGRA.
      std::memcpy(&word, row + x * 4, 4);
      word |= 0xFF000000u;
      std::memcpy(row + x * 4, &word, 4);
    }
  }
}

void drawCursor(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                const std::uint32_t* cursor, std::int32_t cursorWidth, std::int32_t cursorHeight,
                std::int32_t x, std::int32_t y) {
  // Clips the cursor to the image: for x = -3 and a 32-pixel cursor, columns 0 to 28 are drawn and
  // reading starts at source column px - x = 3.
  const std::int32_t x0 = std::max(0, x);
  const std::int32_t y0 = std::max(0, y);
  const std::int32_t x1 = std::min(width, x + cursorWidth);
  const std::int32_t y1 = std::min(height, y + cursorHeight);
  for (std::int32_t py = y0; py < y1; ++py) {
    auto* row = pixels + static_cast<std::ptrdiff_t>(py) * stride;
    const std::uint32_t* source = cursor + static_cast<std::ptrdiff_t>(py - y) * cursorWidth;
    for (std::int32_t px = x0; px < x1; ++px) {
      const std::uint32_t c = source[px - x];
      const std::uint32_t a = c >> 24;
      // Fully transparent pixels leave the destination untouched.
      if (a == 0) continue;
      std::uint8_t* d = row + px * 4;
      const std::uint32_t inverse = 255 - a;
      // Premultiplied source: out = source + destination * (1 - alpha).
      d[0] = static_cast<std::uint8_t>((c & 0xFF) + (d[0] * inverse + 127) / 255);
      d[1] = static_cast<std::uint8_t>(((c >> 8) & 0xFF) + (d[1] * inverse + 127) / 255);
      d[2] = static_cast<std::uint8_t>(((c >> 16) & 0xFF) + (d[2] * inverse + 127) / 255);
      d[3] = static_cast<std::uint8_t>(a + (d[3] * inverse + 127) / 255);
    }
  }
}

void scaleImage(const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight,
                std::int32_t sourceStride, std::uint8_t* target, std::int32_t targetWidth,
                std::int32_t targetHeight, std::int32_t targetStride) {
  for (std::int32_t ty = 0; ty < targetHeight; ++ty) {
    // Target row ty covers source rows [ty·H/h, (ty+1)·H/h), computed in 64 bits; e.g. 10 rows
    // into 4 gives spans 0–2, 2–5, 5–7, 7–10.
    std::int32_t sy0 = static_cast<std::int32_t>(std::int64_t{ty} * sourceHeight / targetHeight);
    std::int32_t sy1 =
        static_cast<std::int32_t>(std::int64_t{ty + 1} * sourceHeight / targetHeight);
    // When enlarging a span can be empty; forcing one row makes the pixel a copy of row sy0.
    sy1 = std::max(sy1, sy0 + 1);
    auto* out = target + static_cast<std::ptrdiff_t>(ty) * targetStride;
    for (std::int32_t tx = 0; tx < targetWidth; ++tx) {
      std::int32_t sx0 = static_cast<std::int32_t>(std::int64_t{tx} * sourceWidth / targetWidth);
      std::int32_t sx1 =
          static_cast<std::int32_t>(std::int64_t{tx + 1} * sourceWidth / targetWidth);
      sx1 = std::max(sx1, sx0 + 1);
      std::uint32_t sum[4] = {0, 0, 0, 0};
      for (std::int32_t sy = sy0; sy < sy1; ++sy) {
        const auto* in = source + static_cast<std::ptrdiff_t>(sy) * sourceStride;
        for (std::int32_t sx = sx0; sx < sx1; ++sx) {
          for (int k = 0; k < 4; ++k) sum[k] += in[sx * 4 + k];
        }
      }
      const auto count = static_cast<std::uint32_t>((sy1 - sy0) * (sx1 - sx0));
      for (int k = 0; k < 4; ++k) {
        // Adding half the count rounds the average to nearest.
        out[tx * 4 + k] = static_cast<std::uint8_t>((sum[k] + count / 2) / count);
      }
    }
  }
}

}  // namespace tw::platform::x11
