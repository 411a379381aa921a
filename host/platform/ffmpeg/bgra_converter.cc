#include "host/platform/ffmpeg/bgra_converter.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tw::platform::ffmpeg {
namespace {

// The captured pixels belong to the capture buffer; FFmpeg gets a reference that frees
// nothing, so swscale reads them in place instead of copying them into a frame of its own.
void freeNothing(void*, std::uint8_t*) {}

}  // namespace

std::unique_ptr<BgraConverter> BgraConverter::create(int width, int height,
                                                     AVPixelFormat destinationFormat, int threads) {
  SwsContextPtr context(sws_alloc_context());
  if (!context) return nullptr;
  bool set = av_opt_set_int(context.get(), "srcw", width, 0) >= 0 &&
             av_opt_set_int(context.get(), "srch", height, 0) >= 0 &&
             av_opt_set_int(context.get(), "src_format", AV_PIX_FMT_BGRA, 0) >= 0 &&
             av_opt_set_int(context.get(), "dstw", width, 0) >= 0 &&
             av_opt_set_int(context.get(), "dsth", height, 0) >= 0 &&
             av_opt_set_int(context.get(), "dst_format", destinationFormat, 0) >= 0 &&
             // No scaling happens; the point filter only decides chroma subsampling and is
             // the cheapest.
             av_opt_set_int(context.get(), "sws_flags", SWS_POINT, 0) >= 0 &&
             av_opt_set_int(context.get(), "threads", threads, 0) >= 0;
  if (!set || sws_init_context(context.get(), nullptr, nullptr) < 0) return nullptr;
  // Full-range RGB in, BT.709 limited-range YUV out.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  if (sws_setColorspaceDetails(context.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
    return nullptr;
  }
  return std::unique_ptr<BgraConverter>(new BgraConverter(std::move(context), width, height));
}

BgraConverter::BgraConverter(SwsContextPtr context, int width, int height)
    : context_(std::move(context)), source_(av_frame_alloc()), width_(width), height_(height) {}

bool BgraConverter::convert(const tw::host::BgraImageView& image, AVFrame* destination) {
  if (!source_ || image.width != width_ || image.height != height_ || !image.isUsable()) {
    return false;
  }
  av_frame_unref(source_.get());
  source_->format = AV_PIX_FMT_BGRA;
  source_->width = width_;
  source_->height = height_;
  source_->linesize[0] = static_cast<int>(image.stride);
  auto* pixels = const_cast<std::uint8_t*>(image.pixels);
  const auto size = static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(height_);
  source_->buf[0] = av_buffer_create(pixels, size, freeNothing, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!source_->buf[0]) return false;
  source_->data[0] = pixels;
  const int result = sws_scale_frame(context_.get(), destination, source_.get());
  av_frame_unref(source_.get());
  return result >= 0;
}

}  // namespace tw::platform::ffmpeg
