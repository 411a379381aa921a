/*
 * Decodes H.264 or HEVC access units with libavcodec into BGRA images, muxes the same units into
 * an MP4 file with libavformat, and scores a decoded image against a reference picture. A
 * VideoDecoder is built once from the codec configuration record, which becomes the decoder's
 * extradata; each decode call sends one access unit and drains whatever frames are ready, and
 * flush sends end of stream and drains the rest. Every drained frame goes through toBgra, which
 * honours that frame's own colour matrix and range. decodeAccessUnits runs this sequence over a
 * whole list, while writeMp4 copies the units into the file without decoding them.
 */
#include "tests/support/video_decode.h"

#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tw::test {
namespace {

// Any codec other than h264 maps to HEVC.
AVCodecID codecId(tw::host::HardwareVideoCodec codec) {
  return codec == tw::host::HardwareVideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
}

// The result reads like "avcodec_open2: " followed by libav's message for the error code.
std::string errorText(const char* what, int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return std::string(what) + ": " + buffer;
}

// extradata must be padded and owned by libav*.
std::uint8_t* copyExtradata(std::span<const std::uint8_t> record) {
  // For an empty record this still returns a block holding only the zeroed padding, so extradata
  // is non-null while its size is 0.
  auto* data = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (data && !record.empty()) std::memcpy(data, record.data(), record.size());
  return data;
}

// Picks swscale's coefficient table from the frame's matrix; BT.2020 with constant or non-constant
// luminance share one table.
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

std::expected<DecodedImage, std::string> toBgra(const AVFrame* frame) {
  // Source and destination sizes are equal, so only the pixel format changes, and point sampling
  // adds no filtering.
  SwsContext* sws = sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
      frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return std::unexpected("no conversion to BGRA");
  const int* coefficients = sws_getCoefficients(swsColorspace(frame->colorspace));
  const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  // The input range follows the frame: full for JPEG range, limited otherwise. Output is always
  // full range, and brightness 0 with contrast and saturation 1 << 16 (1.0 in 16.16 fixed point)
  // leave the picture unadjusted.
  sws_setColorspaceDetails(sws, coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
  DecodedImage image;
  image.width = frame->width;
  image.height = frame->height;
  // swscale writes whole SIMD blocks: convert into padded, aligned rows, then keep the
  // picture's own bytes.
  const int paddedStride = FFALIGN(frame->width * 4, 64) + 64;
  // Example: width 100 gives 400 row bytes, aligned up to 448, plus 64 makes a 512-byte stride;
  // the two extra rows give the last rows the same slack.
  std::uint8_t* padded = static_cast<std::uint8_t*>(
      av_malloc(static_cast<std::size_t>(paddedStride) * (frame->height + 2)));
  if (!padded) {
    sws_freeContext(sws);
    return std::unexpected("no memory");
  }
  std::uint8_t* dst[4] = {padded, nullptr, nullptr, nullptr};
  int dstStride[4] = {paddedStride, 0, 0, 0};
  const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  sws_freeContext(sws);
  // Pixels are kept only when every row converted; the padded buffer is freed on both paths before
  // any failure is returned.
  if (rows == frame->height) {
    const auto rowBytes = static_cast<std::size_t>(frame->width) * 4;
    image.bgra.resize(rowBytes * frame->height);
    for (int y = 0; y < frame->height; ++y) {
      std::memcpy(image.bgra.data() + y * rowBytes, padded + y * paddedStride, rowBytes);
    }
  }
  av_free(padded);
  if (rows != frame->height) return std::unexpected("BGRA conversion failed");
  // Either name may be null for a value libav cannot name, which leaves an empty string.
  const char* space = av_color_space_name(frame->colorspace);
  const char* range = av_color_range_name(frame->color_range);
  image.colorSpace = space ? space : "";
  image.colorRange = range ? range : "";
  return image;
}

}  // namespace

// Owns the three libav objects; the destructor runs on every early return in create and frees
// whatever was allocated, extradata included with the context.
struct VideoDecoder::State {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~State() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

VideoDecoder::VideoDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoDecoder::~VideoDecoder() = default;

std::expected<std::unique_ptr<VideoDecoder>, std::string> VideoDecoder::create(
    tw::host::HardwareVideoCodec codec, std::span<const std::uint8_t> codecConfiguration) {
  const AVCodec* decoder = avcodec_find_decoder(codecId(codec));
  if (!decoder) return std::unexpected("no decoder");
  auto state = std::make_unique<State>();
  state->context = avcodec_alloc_context3(decoder);
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  if (!state->context || !state->frame || !state->packet) return std::unexpected("no memory");
  state->context->extradata = copyExtradata(codecConfiguration);
  // The size excludes the padding added by copyExtradata.
  state->context->extradata_size = static_cast<int>(codecConfiguration.size());
  // One thread and the low-delay flag keep the decoder from holding frames back for frame
  // threading.
  state->context->thread_count = 1;
  state->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (const int r = avcodec_open2(state->context, decoder, nullptr); r < 0) {
    return std::unexpected(errorText("avcodec_open2", r));
  }
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(state)));
}

// EAGAIN means the decoder wants more input and EOF means a flush has finished; both end the loop
// without error. The frame is unreferenced before the error check so the reused frame starts empty
// next time.
std::expected<void, std::string> VideoDecoder::drain(std::vector<DecodedImage>& out) {
  for (;;) {
    const int r = avcodec_receive_frame(state_->context, state_->frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return std::unexpected(errorText("avcodec_receive_frame", r));
    auto image = toBgra(state_->frame);
    av_frame_unref(state_->frame);
    if (!image) return std::unexpected(image.error());
    out.push_back(std::move(*image));
  }
}

std::expected<std::vector<DecodedImage>, std::string> VideoDecoder::decode(
    std::span<const std::uint8_t> lengthPrefixedData) {
  // av_new_packet also adds zeroed padding past the data; the length-prefixed bytes go in
  // unchanged, framed by the configuration record in extradata.
  if (av_new_packet(state_->packet, static_cast<int>(lengthPrefixedData.size())) < 0) {
    return std::unexpected("no memory");
  }
  std::memcpy(state_->packet->data, lengthPrefixedData.data(), lengthPrefixedData.size());
  const int r = avcodec_send_packet(state_->context, state_->packet);
  // The one packet is reused across calls, so its buffer is released right after sending, whether
  // or not the send succeeded.
  av_packet_unref(state_->packet);
  if (r < 0) return std::unexpected(errorText("avcodec_send_packet", r));
  std::vector<DecodedImage> out;
  if (auto drained = drain(out); !drained) return std::unexpected(drained.error());
  return out;
}

std::expected<std::vector<DecodedImage>, std::string> VideoDecoder::flush() {
  // A null packet starts draining; AVERROR_EOF means draining had already begun, so a second flush
  // still drains normally.
  const int r = avcodec_send_packet(state_->context, nullptr);
  if (r < 0 && r != AVERROR_EOF) return std::unexpected(errorText("flush", r));
  std::vector<DecodedImage> out;
  if (auto drained = drain(out); !drained) return std::unexpected(drained.error());
  return out;
}

std::expected<std::vector<DecodedImage>, std::string> decodeAccessUnits(
    tw::host::HardwareVideoCodec codec, std::span<const std::uint8_t> codecConfiguration,
    const std::vector<AccessUnit>& units) {
  // Each call uses a fresh decoder and stops at the first error, dropping every image decoded so
  // far.
  auto decoder = VideoDecoder::create(codec, codecConfiguration);
  if (!decoder) return std::unexpected(decoder.error());
  std::vector<DecodedImage> all;
  for (const AccessUnit& unit : units) {
    auto images = (*decoder)->decode(unit.lengthPrefixedData);
    if (!images) return std::unexpected(images.error());
    for (auto& image : *images) all.push_back(std::move(image));
  }
  auto rest = (*decoder)->flush();
  if (!rest) return std::unexpected(rest.error());
  for (auto& image : *rest) all.push_back(std::move(image));
  return all;
}

std::expected<void, std::string> writeMp4(const std::string& path,
                                          tw::host::HardwareVideoCodec codec, int width, int height,
                                          std::span<const std::uint8_t> codecConfiguration,
                                          const std::vector<AccessUnit>& units) {
  AVFormatContext* output = nullptr;
  if (const int r = avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str()); r < 0) {
    return std::unexpected(errorText("avformat_alloc_output_context2", r));
  }
  // Frees the context on every return after allocation, closing the file first if avio_open opened
  // it.
  struct Closer {
    AVFormatContext* context;
    ~Closer() {
      if (context->pb) avio_closep(&context->pb);
      avformat_free_context(context);
    }
  } closer{output};

  AVStream* stream = avformat_new_stream(output, nullptr);
  if (!stream) return std::unexpected("avformat_new_stream");
  // The muxer may replace this time base in avformat_write_header, which is why every timestamp is
  // rescaled below.
  stream->time_base = AVRational{1, 1'000'000};
  AVCodecParameters* parameters = stream->codecpar;
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = codecId(codec);
  // avc1 and hvc1 keep the parameter sets in the sample entry, built from the configuration
  // record, to match the length-prefixed samples.
  parameters->codec_tag = codec == tw::host::HardwareVideoCodec::h264 ? MKTAG('a', 'v', 'c', '1')
                                                                      : MKTAG('h', 'v', 'c', '1');
  parameters->width = width;
  parameters->height = height;
  parameters->extradata = copyExtradata(codecConfiguration);
  parameters->extradata_size = static_cast<int>(codecConfiguration.size());

  if (const int r = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0) {
    return std::unexpected(errorText("avio_open", r));
  }
  if (const int r = avformat_write_header(output, nullptr); r < 0) {
    return std::unexpected(errorText("avformat_write_header", r));
  }
  AVPacket* packet = av_packet_alloc();
  if (!packet) return std::unexpected("no memory");
  for (std::size_t i = 0; i < units.size(); ++i) {
    const AccessUnit& unit = units[i];
    if (av_new_packet(packet, static_cast<int>(unit.lengthPrefixedData.size())) < 0) {
      av_packet_free(&packet);
      return std::unexpected("no memory");
    }
    std::memcpy(packet->data, unit.lengthPrefixedData.data(), unit.lengthPrefixedData.size());
    // Decode time is set equal to presentation time for every unit.
    packet->pts = packet->dts = static_cast<std::int64_t>(unit.presentationTimeMicroseconds);
    packet->time_base = AVRational{1, 1'000'000};
    // Example: if the muxer chose 1/90000, a unit at 1,000,000 microseconds gets timestamp 90,000.
    av_packet_rescale_ts(packet, AVRational{1, 1'000'000}, stream->time_base);
    packet->stream_index = stream->index;
    if (unit.isKeyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    const int r = av_interleaved_write_frame(output, packet);
    av_packet_unref(packet);
    if (r < 0) {
      av_packet_free(&packet);
      return std::unexpected(errorText("av_interleaved_write_frame", r));
    }
  }
  av_packet_free(&packet);
  if (const int r = av_write_trailer(output); r < 0) {
    return std::unexpected(errorText("av_write_trailer", r));
  }
  return {};
}

// Compares only blue, green and red, skipping every fourth byte (alpha); b may have any stride.
// Example: a 2x1 image with every channel off by 1 gives 6 samples and a squared sum of 6, so
// 10·log10(65025) ≈ 48.1 dB.
double psnrBgr(const DecodedImage& a, const std::uint8_t* b, std::ptrdiff_t bStride) {
  double squared = 0;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* rowA = a.bgra.data() + static_cast<std::size_t>(y) * a.width * 4;
    const std::uint8_t* rowB = b + y * bStride;
    for (int x = 0; x < a.width * 4; ++x) {
      if (x % 4 == 3) continue;
      const double d = static_cast<double>(rowA[x]) - static_cast<double>(rowB[x]);
      squared += d * d;
    }
  }
  const double samples = static_cast<double>(a.width) * a.height * 3;
  // Identical pictures give infinity instead of dividing by zero.
  if (squared == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * samples / squared);
}

}  // namespace tw::test
