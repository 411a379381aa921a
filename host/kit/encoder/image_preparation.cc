/*
 * Prepares BGRA views for the encoder and copies only when it must. cropToContent narrows a view's
 * width and height while keeping the source stride. padToEvenDimensions returns even-sized views
 * unchanged; odd-sized ones are filled into caller-owned storage by padWithOpaqueBlack.
 */
#include "host/kit/encoder/image_preparation.h"

#include <algorithm>
#include <cstring>

#include "host/kit/encoder/video_encoder_configuration.h"

namespace tw::host {

std::expected<BgraImageView, HardwareVideoEncoderError> cropToContent(const BgraImageView& image,
                                                                      std::int32_t width,
                                                                      std::int32_t height) {
  if (width < 1 || height < 1 || !image.isUsable() || image.width < width ||
      image.height < height || image.width > kMaxEncodedDimension ||
      image.height > kMaxEncodedDimension) {
    return std::unexpected(HardwareVideoEncoderError::invalidFrame);
  }
  // The original stride is kept, so each row still steps over the full source row.
  return BgraImageView{image.pixels, width, height, image.stride};
}

void padWithOpaqueBlack(const BgraImageView& image, BgraImage& storage, std::int32_t width,
                        std::int32_t height) {
  // Storage is reallocated only on a size change. Every byte is rewritten below either way, so no
  // old contents remain.
  if (storage.width() != width || storage.height() != height) storage = BgraImage(width, height);
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  const auto sourceBytes = static_cast<std::size_t>(image.width) * 4;
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = storage.data() + static_cast<std::size_t>(y) * rowBytes;
    std::size_t blackFrom = 0;
    if (y < image.height) {
      // The source is read by its stride, while the storage is packed at width × 4 bytes per row.
      std::memcpy(row, image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride, sourceBytes);
      blackFrom = sourceBytes;
    }
    // Each remaining pixel is written as B, G, R = 0 and A = 255. For example, a 1281 × 721 image
    // padded to 1282 × 722 gets one black pixel at the end of each copied row and an all-black
    // last row.
    for (std::size_t x = blackFrom; x < rowBytes; x += 4) {
      row[x] = 0;
      row[x + 1] = 0;
      row[x + 2] = 0;
      row[x + 3] = 0xFF;
    }
  }
}

std::expected<BgraImageView, HardwareVideoEncoderError> padToEvenDimensions(
    const BgraImageView& image, BgraImage& storage) {
  if (!image.isUsable() || image.width > kMaxEncodedDimension ||
      image.height > kMaxEncodedDimension) {
    return std::unexpected(HardwareVideoEncoderError::invalidFrame);
  }
  // For even sizes, storage is left untouched and the result points at the caller's pixels.
  if (image.width % 2 == 0 && image.height % 2 == 0) return image;
  padWithOpaqueBlack(image, storage, image.width + image.width % 2,
                     image.height + image.height % 2);
  return storage.view();
}

}  // namespace tw::host
