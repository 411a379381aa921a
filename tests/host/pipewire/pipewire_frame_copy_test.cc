/*
 * Tests two helpers. visibleRect clips an optional crop rectangle to a width-by-height picture,
 * and gives no rectangle when no pixel is left or the numbers are invalid. copyPackedBgra copies a
 * rectangle out of a strided, offset buffer into tightly packed 4-byte pixels. Each pixel of the
 * test picture encodes its own coordinates, so a wrong row, column, stride or offset shows up as a
 * byte mismatch. A refused copy must leave the output vector exactly as it was.
 */
#include "host/platform/pipewire/pipewire_frame_copy.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::platform::pipewire {
namespace {

TEST(PipeWireVisibleRectTest, CropIsClippedToThePicture) {
  struct Case {
    const char* name;
    std::optional<PixelRect> crop;
    std::optional<PixelRect> expected;
  };
  // Traced on the 64x48 picture, a crop at 50,40 of 30x30 keeps 64-50=14 columns and 48-40=8 rows.
  // A crop at -4,-6 of 10x10 loses 4 columns and 6 rows, leaving 6x4 at the origin. A zero width
  // or height counts as no crop. A crop wholly outside, or one with a negative size, gives
  // nothing. In the last case x+width is beyond the 32-bit int range.
  const Case cases[] = {
      {"no crop", std::nullopt, PixelRect{0, 0, 64, 48}},
      {"empty crop means none", PixelRect{5, 5, 0, 0}, PixelRect{0, 0, 64, 48}},
      {"zero width means none", PixelRect{5, 5, 0, 9}, PixelRect{0, 0, 64, 48}},
      {"inside", PixelRect{5, 7, 20, 10}, PixelRect{5, 7, 20, 10}},
      {"whole", PixelRect{0, 0, 64, 48}, PixelRect{0, 0, 64, 48}},
      {"over the right and bottom", PixelRect{50, 40, 30, 30}, PixelRect{50, 40, 14, 8}},
      {"over the left and top", PixelRect{-4, -6, 10, 10}, PixelRect{0, 0, 6, 4}},
      {"beyond the picture", PixelRect{64, 0, 10, 10}, std::nullopt},
      {"before the picture", PixelRect{-20, 0, 20, 10}, std::nullopt},
      {"negative size", PixelRect{0, 0, -5, 10}, std::nullopt},
      {"sum past 32 bits", PixelRect{0x7FFFFFF0, 0, 0x7FFFFFF0, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visibleRect(64, 48, c.crop), c.expected) << c.name;
  }
  // A picture of zero width has nothing visible, even with no crop.
  EXPECT_EQ(visibleRect(0, 48, std::nullopt), std::nullopt);
}

// A 4 x 3 picture with 2 bytes of padding per row, behind 6 bytes of something else.
struct Buffer {
  static constexpr int kWidth = 4;
  static constexpr int kHeight = 3;
  // The stride is 18 bytes: 16 bytes of pixels plus 2 padding bytes that keep 0xEE, so a copy that
  // ignores the stride picks up padding.
  static constexpr int kStride = kWidth * 4 + 2;
  static constexpr std::size_t kOffset = 6;
  std::vector<std::uint8_t> bytes;

  // The buffer is 6 + 18*3 = 60 bytes, all set to 0xEE first so the prefix and padding can be told
  // apart. A pixel's bytes are x, y, 10y+x and 0x33; for example, pixel 3,2 starts at byte
  // 6+36+12=54 and holds 3, 2, 23, 0x33.
  Buffer() : bytes(kOffset + kStride * kHeight, 0xEE) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = &bytes[kOffset + y * kStride + x * 4];
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(10 * y + x);
        p[3] = 0x33;
      }
    }
  }
  BufferPicture picture(PixelFormat format) const {
    return {bytes, kOffset, kStride, kWidth, kHeight, format};
  }
};

// Builds the bytes a packed copy of rect must produce, in row order, with alpha as the fourth byte
// of each pixel.
std::vector<std::uint8_t> expectedPixels(PixelRect rect, std::uint8_t alpha) {
  std::vector<std::uint8_t> out;
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      out.insert(out.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                             static_cast<std::uint8_t>(10 * y + x), alpha});
    }
  }
  return out;
}

TEST(PipeWireFrameCopyTest, PacksRowsAndSetsAlphaForBgrx) {
  const Buffer buffer;
  for (const PixelRect rect :
       {PixelRect{0, 0, 4, 3}, PixelRect{1, 1, 2, 2}, PixelRect{3, 2, 1, 1}}) {
    std::vector<std::uint8_t> packed;
    // BGRx carries no alpha, so the copy must write 0xFF, while BGRA keeps the stored 0x33. The
    // same vector is reused, so the result must replace its old contents rather than add to them.
    ASSERT_TRUE(copyPackedBgra(buffer.picture(PixelFormat::bgrx), rect, packed));
    EXPECT_EQ(packed, expectedPixels(rect, 0xFF));
    ASSERT_TRUE(copyPackedBgra(buffer.picture(PixelFormat::bgra), rect, packed));
    EXPECT_EQ(packed, expectedPixels(rect, 0x33));
  }
}

TEST(PipeWireFrameCopyTest, RefusesWhatDoesNotFitAndKeepsThePreviousPicture) {
  const Buffer buffer;
  std::vector<std::uint8_t> packed = {1, 2, 3, 4};
  // Holds only when the copy fails and packed still holds its earlier four bytes.
  const auto refused = [&](BufferPicture picture, PixelRect rect) {
    return !copyPackedBgra(picture, rect, packed) &&
           packed == std::vector<std::uint8_t>{1, 2, 3, 4};
  };
  auto picture = buffer.picture(PixelFormat::bgrx);
  EXPECT_TRUE(refused(picture, {0, 0, 5, 3})) << "wider than the picture";
  EXPECT_TRUE(refused(picture, {0, 1, 4, 3})) << "below the picture";
  EXPECT_TRUE(refused(picture, {0, 0, 0, 3})) << "empty";

  auto shortBuffer = picture;
  // Removing 3 bytes cuts into the third row, which ends at byte 60. Two rows end at 6+18+16=40,
  // so they still fit.
  shortBuffer.bytes = shortBuffer.bytes.first(shortBuffer.bytes.size() - 3);
  EXPECT_TRUE(refused(shortBuffer, {0, 0, 4, 3})) << "last row cut off";
  std::vector<std::uint8_t> lastRowOnly;
  EXPECT_TRUE(copyPackedBgra(shortBuffer, {0, 0, 4, 2}, lastRowOnly)) << "rows that fit are fine";

  auto farOffset = picture;
  farOffset.offset = buffer.bytes.size();
  EXPECT_TRUE(refused(farOffset, {0, 0, 1, 1})) << "offset past the end";
  auto narrowStride = picture;
  // 15 bytes is one short of the 16 bytes a row of 4 pixels needs.
  narrowStride.stride = 4 * 4 - 1;
  EXPECT_TRUE(refused(narrowStride, {0, 0, 1, 1})) << "stride shorter than a row";
  auto negativeStride = picture;
  negativeStride.stride = -Buffer::kStride;
  EXPECT_TRUE(refused(negativeStride, {0, 0, 1, 1})) << "bottom-up rows";
  auto hugeOffset = picture;
  // Adding any row position to an offset this close to the size_t maximum wraps around.
  hugeOffset.offset = ~std::size_t{0} - 2;
  EXPECT_TRUE(refused(hugeOffset, {0, 0, 1, 1})) << "offset that wraps";
}

}  // namespace
}  // namespace tw::platform::pipewire
