#include "client/video/frame_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace tw::client {
namespace {

std::string errorText(const char* what, int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return std::string(what) + ": " + buffer;
}

int swsColorspace(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    default:
      return SWS_CS_DEFAULT;  // BT.601
  }
}

// Whether a decoded picture fits the stream's announced size and the viewer's own bound; a
// picture that does not is not converted (which would cost another 4 bytes per pixel).
bool withinBounds(int width, int height, const std::optional<AnnouncedPictureSize>& announced) {
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return false;
  }
  if (!announced) return true;
  return static_cast<std::uint32_t>(width) <= announced->width &&
         static_cast<std::uint32_t>(height) <= announced->height;
}

// Pixels in an av_malloc'd block with 64-byte aligned rows: swscale writes whole SIMD blocks,
// so the rows are padded and one spare row follows the picture.
class RgbFrame final : public DecodedFrame {
 public:
  RgbFrame(int width, int height, std::uint64_t presentation)
      : width_(width),
        height_(height),
        stride_(FFALIGN(width * 4, 64) + 64),
        presentation_(presentation),
        pixels_(static_cast<std::uint8_t*>(
            av_malloc(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height + 1)))) {}
  ~RgbFrame() override { av_free(pixels_); }
  RgbFrame(const RgbFrame&) = delete;
  RgbFrame& operator=(const RgbFrame&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  int stride() const override { return stride_; }
  const std::uint8_t* pixels() const override { return pixels_; }
  std::uint64_t presentationTimeMicroseconds() const override { return presentation_; }
  std::uint8_t* mutablePixels() { return pixels_; }

 private:
  int width_;
  int height_;
  int stride_;
  std::uint64_t presentation_;
  std::uint8_t* pixels_;
};

}  // namespace

struct FrameDecoder::State {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  std::optional<AnnouncedPictureSize> announced;
  ~State() {
    sws_freeContext(sws);
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

FrameDecoder::FrameDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
FrameDecoder::~FrameDecoder() = default;

std::expected<std::unique_ptr<FrameDecoder>, std::string> FrameDecoder::create(
    ViewerCodec codec, std::span<const std::uint8_t> codecConfig,
    std::optional<AnnouncedPictureSize> announced) {
  const AVCodec* decoder =
      avcodec_find_decoder(codec == ViewerCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (!decoder) return std::unexpected("no decoder for the stream's codec");
  auto state = std::make_unique<State>();
  state->context = avcodec_alloc_context3(decoder);
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  if (!state->context || !state->frame || !state->packet) return std::unexpected("no memory");
  // libavcodec owns and frees the extradata; it must be padded.
  auto* extradata =
      static_cast<std::uint8_t*>(av_mallocz(codecConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!extradata) return std::unexpected("no memory");
  if (!codecConfig.empty()) std::memcpy(extradata, codecConfig.data(), codecConfig.size());
  state->context->extradata = extradata;
  state->context->extradata_size = static_cast<int>(codecConfig.size());
  state->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A parameter set is the host's word: without a bound, one crafted SPS makes libavcodec
  // allocate hundreds of MiB per picture.
  state->context->max_pixels = static_cast<std::int64_t>(kMaxPictureSide) * kMaxPictureSide;
  state->announced = announced;
  if (const int r = avcodec_open2(state->context, decoder, nullptr); r < 0) {
    return std::unexpected(errorText("avcodec_open2", r));
  }
  return std::unique_ptr<FrameDecoder>(new FrameDecoder(std::move(state)));
}

std::expected<std::vector<std::shared_ptr<const DecodedFrame>>, std::string> FrameDecoder::decode(
    std::span<const std::uint8_t> lengthPrefixedData, std::uint64_t presentationTimeMicroseconds) {
  State& s = *state_;
  if (av_new_packet(s.packet, static_cast<int>(lengthPrefixedData.size())) < 0) {
    return std::unexpected("no memory");
  }
  if (!lengthPrefixedData.empty()) {
    std::memcpy(s.packet->data, lengthPrefixedData.data(), lengthPrefixedData.size());
  }
  s.packet->pts = static_cast<std::int64_t>(presentationTimeMicroseconds);
  const int sent = avcodec_send_packet(s.context, s.packet);
  av_packet_unref(s.packet);
  if (sent < 0) return std::unexpected(errorText("avcodec_send_packet", sent));

  std::vector<std::shared_ptr<const DecodedFrame>> out;
  bool damaged = false;
  for (;;) {
    const int r = avcodec_receive_frame(s.context, s.frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return std::unexpected(errorText("avcodec_receive_frame", r));
    const AVFrame* f = s.frame;
    // libavcodec hands out a picture it could only partly decode, or one whose reference was
    // missing, with the gaps concealed; that is no picture of the stream, and the pictures
    // built on it would carry the damage on. A picture larger than the host announced is
    // refused the same way.
    if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0 ||
        !withinBounds(f->width, f->height, s.announced)) {
      damaged = true;
      av_frame_unref(s.frame);
      continue;
    }
    s.sws = sws_getCachedContext(s.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                 f->width, f->height, AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr,
                                 nullptr);
    if (!s.sws) {
      av_frame_unref(s.frame);
      return std::unexpected("no conversion to 32-bit RGB");
    }
    const int* coefficients = sws_getCoefficients(swsColorspace(f->colorspace));
    sws_setColorspaceDetails(s.sws, coefficients, f->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                             coefficients, 1, 0, 1 << 16, 1 << 16);
    const auto pts =
        f->pts >= 0 ? static_cast<std::uint64_t>(f->pts) : presentationTimeMicroseconds;
    auto picture = std::make_shared<RgbFrame>(f->width, f->height, pts);
    if (picture->pixels() == nullptr) {
      av_frame_unref(s.frame);
      return std::unexpected("no memory");
    }
    std::uint8_t* dst[4] = {picture->mutablePixels(), nullptr, nullptr, nullptr};
    int dstStride[4] = {picture->stride(), 0, 0, 0};
    const int rows = sws_scale(s.sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    av_frame_unref(s.frame);
    if (rows != picture->height()) return std::unexpected("conversion to 32-bit RGB failed");
    out.push_back(std::move(picture));
  }
  if (damaged) return std::unexpected("the access unit is damaged");
  return out;
}

}  // namespace tw::client
