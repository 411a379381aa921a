// Pixel work shared by the capture streams: opaque alpha and the cursor.
#include "host/kit/capture/capture_pixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tw::host {
namespace {

std::vector<std::uint8_t> image(int w, int h, int stride, std::uint32_t bgra) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride * h), 0xEE);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) std::memcpy(&pixels[y * stride + x * 4], &bgra, 4);
  }
  return pixels;
}

std::uint32_t at(const std::vector<std::uint8_t>& p, int stride, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, &p[y * stride + x * 4], 4);
  return v;
}

TEST(CapturePixels, ForceOpaqueTouchesOnlyAlphaInsideTheRows) {
  auto p = image(3, 2, 16, 0x00112233);
  forceOpaque(p.data(), 3, 2, 16);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(at(p, 16, x, y), 0xFF112233u);
    EXPECT_EQ(p[y * 16 + 12], 0xEE);  // padding after the row stays
  }
}

TEST(CapturePixels, CursorIsBlendedAndClipped) {
  auto p = image(4, 4, 16, 0xFF000000);  // opaque black
  // 2 x 2 cursor: opaque white, transparent, half-transparent premultiplied grey, opaque red.
  const std::uint32_t cursor[] = {0xFFFFFFFF, 0x00000000, 0x80404040, 0xFFFF0000};
  drawCursor(p.data(), 4, 4, 16, cursor, 2, 2, 3, 3);  // only the top-left pixel lands
  EXPECT_EQ(at(p, 16, 3, 3), 0xFFFFFFFFu);
  EXPECT_EQ(at(p, 16, 2, 3), 0xFF000000u);
  drawCursor(p.data(), 4, 4, 16, cursor, 2, 2, -1, -1);  // only the bottom-right pixel lands
  EXPECT_EQ(at(p, 16, 0, 0), 0xFFFF0000u);
  drawCursor(p.data(), 4, 4, 16, cursor, 2, 2, 1, 1);
  EXPECT_EQ(at(p, 16, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(at(p, 16, 2, 1), 0xFF000000u);  // transparent: unchanged
  EXPECT_EQ(at(p, 16, 1, 2), 0xFF404040u);  // grey over black
  EXPECT_EQ(at(p, 16, 2, 2), 0xFFFF0000u);
}

}  // namespace
}  // namespace tw::host
