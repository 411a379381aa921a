#include "host/platform/ffmpeg/bgra_converter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace tw::platform::ffmpeg {
namespace {

// Bilinear keeps text legible when shrinking by less than half, at a fraction of box
// filtering's cost.
constexpr auto kScaleFilter = libyuv::kFilterBilinear;

// Measured here: libyuv scales whole BGRA rows faster than the 4:2:0 planes whenever the width
// changes (1280 to 1282 wide: 0.8 against 1.4 ms; 1080p to 720p: 1.4 against 2.1 ms), while a
// change of height alone is cheapest on the planes (0.1 ms for 1080 to 1078 rows).

}  // namespace

std::unique_ptr<BgraConverter> BgraConverter::create(AVPixelFormat destinationFormat) {
  if (destinationFormat != AV_PIX_FMT_NV12 && destinationFormat != AV_PIX_FMT_YUV420P) {
    return nullptr;
  }
  return std::unique_ptr<BgraConverter>(new BgraConverter(destinationFormat));
}

// libyuv's "ARGB" is the word 0xAARRGGBB in memory order B, G, R, A: the captured layout.
bool BgraConverter::toYuv(const tw::host::BgraImageView& image, std::uint8_t* const planes[],
                          const int strides[]) const {
  const auto stride = static_cast<int>(image.stride);
  if (format_ == AV_PIX_FMT_NV12) {
    return libyuv::ARGBToNV12(image.pixels, stride, planes[0], strides[0], planes[1], strides[1],
                              image.width, image.height) == 0;
  }
  return libyuv::ARGBToI420(image.pixels, stride, planes[0], strides[0], planes[1], strides[1],
                            planes[2], strides[2], image.width, image.height) == 0;
}

bool BgraConverter::convert(const tw::host::BgraImageView& image, int width, int height,
                            AVFrame* destination) {
  if (!image.isUsable() || width < 1 || height < 1 || destination == nullptr ||
      destination->format != format_ || destination->width < width ||
      destination->height < height) {
    return false;
  }
  if (image.width == width && image.height == height) {
    return toYuv(image, destination->data, destination->linesize);
  }
  if (image.width != width) {
    if (scaled_.width() != width || scaled_.height() != height) {
      scaled_ = tw::host::BgraImage(width, height);
    }
    if (libyuv::ARGBScale(image.pixels, static_cast<int>(image.stride), image.width, image.height,
                          scaled_.data(), static_cast<int>(scaled_.stride()), width, height,
                          kScaleFilter) != 0) {
      return false;
    }
    return toYuv(scaled_.view(), destination->data, destination->linesize);
  }
  if (!unscaled_ || unscaled_->width != image.width || unscaled_->height != image.height) {
    unscaled_.reset(av_frame_alloc());
    if (!unscaled_) return false;
    unscaled_->format = format_;
    unscaled_->width = image.width;
    unscaled_->height = image.height;
    if (av_frame_get_buffer(unscaled_.get(), 0) < 0) {
      unscaled_.reset();
      return false;
    }
  }
  if (!toYuv(image, unscaled_->data, unscaled_->linesize)) return false;
  const AVFrame& s = *unscaled_;
  const AVFrame& d = *destination;
  if (format_ == AV_PIX_FMT_NV12) {
    return libyuv::NV12Scale(s.data[0], s.linesize[0], s.data[1], s.linesize[1], s.width, s.height,
                             d.data[0], d.linesize[0], d.data[1], d.linesize[1], width, height,
                             kScaleFilter) == 0;
  }
  return libyuv::I420Scale(s.data[0], s.linesize[0], s.data[1], s.linesize[1], s.data[2],
                           s.linesize[2], s.width, s.height, d.data[0], d.linesize[0], d.data[1],
                           d.linesize[1], d.data[2], d.linesize[2], width, height,
                           kScaleFilter) == 0;
}

}  // namespace tw::platform::ffmpeg
