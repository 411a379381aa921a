// BGRA to YUV 4:2:0 (NV12 or I420) with libyuv's SIMD rows, straight from the captured
// pixels into the encoder's picture, scaling in the same step when the picture has another
// size than the image. libyuv converts with BT.601 coefficients into limited range: the
// encoder writes exactly that into the stream's VUI.
#pragma once

#include <cstdint>
#include <memory>

#include "host/kit/encoder/bgra_image.h"
#include "host/platform/ffmpeg/ffmpeg_handles.h"

namespace tw::platform::ffmpeg {

class BgraConverter {
 public:
  // nullptr for a destination format other than NV12 or YUV420P.
  [[nodiscard]] static std::unique_ptr<BgraConverter> create(AVPixelFormat destinationFormat);

  // Writes the image, scaled to width × height where it has another size, into the
  // top-left width × height of `destination` (a writable frame of the converter's format,
  // at least that large); the rest of the destination stays as it was. False for an
  // unusable image or a destination that does not fit.
  [[nodiscard]] bool convert(const tw::host::BgraImageView& image, int width, int height,
                             AVFrame* destination);

 private:
  explicit BgraConverter(AVPixelFormat format) : format_(format) {}
  bool toYuv(const tw::host::BgraImageView& image, std::uint8_t* const planes[],
             const int strides[]) const;

  AVPixelFormat format_;
  // A change of height alone converts at the image's size into these planes first, then
  // scales the planes (4:2:0 carries 1.5 bytes a pixel against BGRA's 4); a change of width
  // scales the BGRA rows into this image first, then converts.
  FramePtr unscaled_;
  tw::host::BgraImage scaled_;
};

}  // namespace tw::platform::ffmpeg
