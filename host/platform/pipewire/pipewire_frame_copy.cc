/*
 * visibleRect narrows a producer's crop to the picture, and copyPackedBgra copies that rectangle
 * row by row out of a strided buffer into a packed vector, setting alpha to 0xFF for BGRx.
 * copyPackedBgra checks every bound before it resizes or writes `packed`.
 */
#include "host/platform/pipewire/pipewire_frame_copy.h"

#include <algorithm>
#include <cstring>

namespace tw::platform::pipewire {

std::optional<PixelRect> visibleRect(std::int32_t width, std::int32_t height,
                                     std::optional<PixelRect> crop) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Clipping example: a 1920x1080 picture with crop {-10, 100, 500, 2000} gives left 0, top 100,
  // right 490, bottom 1080, hence {0, 100, 490, 980}.
  if (!crop || crop->width == 0 || crop->height == 0) return PixelRect{0, 0, width, height};
  if (crop->width < 0 || crop->height < 0) return std::nullopt;
  // 64-bit sums: a producer's x + width may not fit in 32 bits.
  const std::int64_t left = std::max<std::int64_t>(crop->x, 0);
  const std::int64_t top = std::max<std::int64_t>(crop->y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{crop->x} + crop->width, width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{crop->y} + crop->height, height);
  // A crop wholly outside the picture, such as x 2000 on a width of 1920, leaves right 1920 <=
  // left 2000 and yields nullopt.
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                   static_cast<std::int32_t>(right - left),
                   static_cast<std::int32_t>(bottom - top)};
}

bool copyPackedBgra(const BufferPicture& picture, PixelRect rect,
                    std::vector<std::uint8_t>& packed) {
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0) return false;
  if (std::int64_t{rect.x} + rect.width > picture.width ||
      std::int64_t{rect.y} + rect.height > picture.height) {
    return false;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(rect.width) * 4;
  const std::size_t stride = static_cast<std::size_t>(picture.stride);
  // The stride must cover at least one full row of the picture, width * 4 bytes.
  if (picture.stride <= 0 || stride < static_cast<std::size_t>(picture.width) * 4) return false;
  // Measured from the offset, so that no sum can wrap: every operand is below 2^31, each
  // product below 2^62.
  if (picture.offset > picture.bytes.size()) return false;
  const std::uint64_t first = std::uint64_t{static_cast<std::uint32_t>(rect.y)} * stride +
                              std::uint64_t{static_cast<std::uint32_t>(rect.x)} * 4;
  // end is one past the last byte read: the last row starts (height - 1) strides after first and
  // reads only rowBytes. For rect {10, 2, 100, 3} and stride 8192: first = 2*8192 + 40 = 16424,
  // and end = 16424 + 2*8192 + 400 = 33208.
  const std::uint64_t end =
      first + std::uint64_t{static_cast<std::uint32_t>(rect.height - 1)} * stride + rowBytes;
  // The subtraction cannot wrap, because offset <= size was checked above.
  if (end > picture.bytes.size() - picture.offset) return false;

  // Resized only after all checks pass, so a refused copy leaves the previous picture intact.
  packed.resize(rowBytes * static_cast<std::size_t>(rect.height));
  const std::uint8_t* source = picture.bytes.data() + picture.offset + first;
  for (std::size_t row = 0; row < static_cast<std::size_t>(rect.height); ++row) {
    std::uint8_t* target = packed.data() + row * rowBytes;
    std::memcpy(target, source + row * stride, rowBytes);
    if (picture.format == PixelFormat::bgrx) {
      for (std::size_t alpha = 3; alpha < rowBytes; alpha += 4) target[alpha] = 0xFF;
    }
  }
  return true;
}

}  // namespace tw::platform::pipewire
