/*
 * Turns one BGRA image at a time into one compressed access unit through FFmpeg. openSoftware
 * opens libx264 or libx265 and openVaapi opens a VAAPI encoder over a pool of GPU surfaces, both
 * with low-latency settings and global headers, whose extradata the constructor copies. For each
 * picture, loadPicture converts the image into a reusable picture frame, padding it when the
 * picture is larger and uploading it for VAAPI. Then compress sends that frame and demands exactly
 * one packet back. pictureLoaded_ enforces this order, and finish drains the encoder once, frees
 * the context and makes both calls fail afterwards.
 */
#include "host/platform/ffmpeg/ffmpeg_encoding_session.h"

#include <algorithm>
#include <array>
#include <string>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace tw::platform::ffmpeg {
namespace {

using tw::host::HardwareVideoCodec;
using tw::host::HardwareVideoEncoderConfiguration;
using tw::host::HardwareVideoEncoderError;

// Timestamps travel in microseconds; the frame rate must be set as well, or the rate
// control of x264 collapses to a few kbit/s.
void applyCommonSettings(AVCodecContext* context, const HardwareVideoEncoderConfiguration& c,
                         int width, int height) {
  // Width and height come in apart from the configuration because openSoftware raises them for
  // libx265 while the image keeps its configured size.
  context->width = width;
  context->height = height;
  // With this base the microsecond pts that compress sets needs no rescaling.
  context->time_base = AVRational{1, 1'000'000};
  context->framerate = AVRational{c.framesPerSecond, 1};
  context->bit_rate = c.averageBitRate;
  context->gop_size = c.keyFrameInterval;
  // No B-frames, so each picture can leave the encoder as its own packet in the same call;
  // compress rejects any second packet.
  context->max_b_frames = 0;
  // Parameter sets go to extradata once, not into every key frame's packet.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // What the converter does (BT.601 coefficients, limited range) is what the VUI says. The
  // screen's pixels are sRGB, whose primaries and transfer are BT.709's.
  context->color_range = AVCOL_RANGE_MPEG;
  context->colorspace = AVCOL_SPC_SMPTE170M;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
}

std::string describe(const char* encoder, bool hardware,
                     const HardwareVideoEncoderConfiguration& c) {
  // For example "Video-Encoder libx264 (Software) geöffnet: 1920x1080, 60 Bilder/s, 8000000
  // bit/s"; it reports the configured size, never the padded one.
  return std::string("Video-Encoder ") + encoder +
         (hardware ? " (Hardware, VAAPI)" : " (Software)") +
         " geöffnet: " + std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
         std::to_string(c.framesPerSecond) + " Bilder/s, " + std::to_string(c.averageBitRate) +
         " bit/s";
}

// av_image_fill_black takes the line sizes as ptrdiff_t.
std::array<std::ptrdiff_t, 4> linesizesOf(const AVFrame& frame) {
  return {frame.linesize[0], frame.linesize[1], frame.linesize[2], frame.linesize[3]};
}

FramePtr allocatePicture(AVPixelFormat format, int width, int height) {
  FramePtr picture(av_frame_alloc());
  if (!picture) return nullptr;
  picture->format = format;
  picture->width = width;
  picture->height = height;
  // Align 0 lets FFmpeg choose the alignment; on failure the FramePtr frees the half-built frame
  // as it leaves scope.
  if (av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;
  return picture;
}

}  // namespace

// The picture size is read from the context, so it carries any padding, while the image size stays
// as configured. The header bytes are copied now because both open functions fail unless extradata
// is present. hardwarePicture_ or packet_ may come out null, and loadPicture then rejects every
// image.
FfmpegEncodingSession::FfmpegEncodingSession(tw::host::HostLogging& logger, CodecContextPtr context,
                                             FramePtr picture, BufferRefPtr hardwareFrames,
                                             std::unique_ptr<BgraConverter> converter,
                                             int imageWidth, int imageHeight)
    : logger_(logger),
      context_(std::move(context)),
      picture_(std::move(picture)),
      hardwareFrames_(std::move(hardwareFrames)),
      hardwarePicture_(av_frame_alloc()),
      packet_(av_packet_alloc()),
      converter_(std::move(converter)),
      headerData_(context_->extradata, context_->extradata + context_->extradata_size),
      imageWidth_(imageWidth),
      imageHeight_(imageHeight),
      pictureWidth_(context_->width),
      pictureHeight_(context_->height) {}

FfmpegEncodingSession::~FfmpegEncodingSession() = default;

const char* FfmpegEncodingSession::encoderName() const {
  // Empty once finish has reset the context.
  return context_ && context_->codec ? context_->codec->name : "";
}

std::expected<std::unique_ptr<FfmpegEncodingSession>, HardwareVideoEncoderError>
FfmpegEncodingSession::openSoftware(const HardwareVideoEncoderConfiguration& configuration,
                                    tw::host::HostLogging& logger,
                                    SoftwareH264Profile h264Profile) {
  const bool h264 = configuration.codec == HardwareVideoCodec::h264;
  // hardwareUnavailable when this FFmpeg build lacks the named encoder.
  const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
  if (!codec) return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return std::unexpected(HardwareVideoEncoderError::configurationFailed);

  int width = configuration.width;
  int height = configuration.height;
  if (!h264) {
    // Each dimension is raised on its own: a configuration 1920 wide but shorter than the minimum
    // keeps 1920 and gets the minimum as height.
    width = std::max(width, kMinimumHevcSoftwareDimension);
    height = std::max(height, kMinimumHevcSoftwareDimension);
  }
  applyCommonSettings(context.get(), configuration, width, height);
  void* options = context->priv_data;
  // The && chain stops at the first option that fails, and open then reports configurationFailed.
  // forced-idr turns the key frames compress requests into IDR frames.
  bool set = av_opt_set(options, "preset", "ultrafast", 0) >= 0 &&
             av_opt_set(options, "tune", "zerolatency", 0) >= 0 &&
             av_opt_set_int(options, "forced-idr", 1, 0) >= 0;
  if (h264) {
    // NV12 halves the converter's chroma writes; x264 takes it directly.
    context->pix_fmt = AV_PIX_FMT_NV12;
    // Slice threads answer within the same call; frame threads would delay every output.
    context->thread_count = 2;
    // Two slice threads split each picture, so the packet still returns within the same send and
    // receive.
    context->thread_type = FF_THREAD_SLICE;
    // ultrafast alone is Constrained Baseline; CABAC and the 8x8 transform make it High.
    // No scene-cut key frames: key frames come only from the interval and from requests.
    const char* params =
        h264Profile == SoftwareH264Profile::high ? "cabac=1:8x8dct=1:scenecut=0" : "scenecut=0";
    set = set && av_opt_set(options, "x264-params", params, 0) >= 0;
  } else {
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // More than one frame thread delays output by a frame or two.
    context->thread_count = 1;
    // repeat-headers=0 keeps parameter sets out of key frames to match the global-header flag;
    // open-gop=0 makes each key frame a closed start; info=0 and log-level=error keep x265 quiet.
    set = set && av_opt_set(options, "x265-params",
                            "pools=2:frame-threads=1:open-gop=0:info=0:repeat-headers=0:"
                            "scenecut=0:log-level=error",
                            0) >= 0;
  }
  // Without extradata the session would have no parameter sets to hand out, so an open encoder
  // that wrote none still counts as a failure.
  if (!set || avcodec_open2(context.get(), codec, nullptr) < 0 || context->extradata_size <= 0) {
    return std::unexpected(HardwareVideoEncoderError::configurationFailed);
  }
  // The picture has the possibly padded size in the encoder's pixel format; the converter writes
  // the image into its top-left corner.
  auto picture = allocatePicture(context->pix_fmt, width, height);
  auto converter = BgraConverter::create(context->pix_fmt);
  if (!picture || !converter)
    return std::unexpected(HardwareVideoEncoderError::configurationFailed);

  logger.info(describe(codec->name, false, configuration));
  return std::unique_ptr<FfmpegEncodingSession>(
      new FfmpegEncodingSession(logger, std::move(context), std::move(picture), nullptr,
                                std::move(converter), configuration.width, configuration.height));
}

std::expected<std::unique_ptr<FfmpegEncodingSession>, HardwareVideoEncoderError>
FfmpegEncodingSession::openVaapi(const HardwareVideoEncoderConfiguration& configuration,
                                 const std::string& renderNode, tw::host::HostLogging& logger) {
  const bool h264 = configuration.codec == HardwareVideoCodec::h264;
  const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "h264_vaapi" : "hevc_vaapi");
  if (!codec) return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);

  AVBufferRef* rawDevice = nullptr;
  // Opens the VAAPI device on the given render node; a missing node or driver maps to
  // hardwareUnavailable.
  if (av_hwdevice_ctx_create(&rawDevice, AV_HWDEVICE_TYPE_VAAPI, renderNode.c_str(), nullptr, 0) <
      0) {
    return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
  }
  BufferRefPtr device(rawDevice);
  BufferRefPtr frames(av_hwframe_ctx_alloc(device.get()));
  if (!frames) return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
  auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
  framesContext->format = AV_PIX_FMT_VAAPI;
  // The surfaces hold NV12 at the configured size, the same layout as the CPU picture, so the
  // upload needs no conversion.
  framesContext->sw_format = AV_PIX_FMT_NV12;
  framesContext->width = configuration.width;
  framesContext->height = configuration.height;
  // Four surfaces are made up front; compress returns its surface to the pool after each picture,
  // so one is normally in use.
  framesContext->initial_pool_size = 4;
  if (av_hwframe_ctx_init(frames.get()) < 0) {
    return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
  }

  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
  applyCommonSettings(context.get(), configuration, configuration.width, configuration.height);
  context->pix_fmt = AV_PIX_FMT_VAAPI;
  // The context holds its own reference, and frames keeps another for av_hwframe_get_buffer in
  // loadPicture; a failed reference is caught just below.
  context->hw_frames_ctx = av_buffer_ref(frames.get());
  context->profile = h264 ? FF_PROFILE_H264_HIGH : FF_PROFILE_HEVC_MAIN;
  // One picture in flight: the access unit comes back from the same call.
  if (!context->hw_frames_ctx || av_opt_set_int(context->priv_data, "async_depth", 1, 0) < 0 ||
      avcodec_open2(context.get(), codec, nullptr) < 0 || context->extradata_size <= 0) {
    return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
  }
  auto picture = allocatePicture(AV_PIX_FMT_NV12, configuration.width, configuration.height);
  auto converter = BgraConverter::create(AV_PIX_FMT_NV12);
  if (!picture || !converter)
    return std::unexpected(HardwareVideoEncoderError::configurationFailed);

  logger.info(describe(codec->name, true, configuration));
  return std::unique_ptr<FfmpegEncodingSession>(
      new FfmpegEncodingSession(logger, std::move(context), std::move(picture), std::move(frames),
                                std::move(converter), configuration.width, configuration.height));
}

std::expected<void, HardwareVideoEncoderError> FfmpegEncodingSession::loadPicture(
    const tw::host::ScaledImageView& image) {
  // Rejects calls after finish, an image of another size than configured and an image the
  // converter could not read.
  if (finished_ || !hardwarePicture_ || !packet_ || image.width != imageWidth_ ||
      image.height != imageHeight_ || !image.image.isUsable()) {
    return std::unexpected(HardwareVideoEncoderError::invalidFrame);
  }
  // The encoder drops its reference to the previous picture once that picture's packet is
  // out, so this normally reuses the same memory.
  if (av_frame_make_writable(picture_.get()) < 0) {
    return std::unexpected(HardwareVideoEncoderError::invalidFrame);
  }
  // Only a padded picture gets here; the converter leaves everything outside the image untouched,
  // so filling first gives the black margin.
  if (imageWidth_ != pictureWidth_ || imageHeight_ != pictureHeight_) {
    // Below the compressor's minimum: the image sits in the top-left corner of black.
    const auto lines = linesizesOf(*picture_);
    av_image_fill_black(picture_->data, lines.data(), static_cast<AVPixelFormat>(picture_->format),
                        AVCOL_RANGE_MPEG, pictureWidth_, pictureHeight_);
  }
  // The view's pixels may have another size than its width and height; the converter scales them
  // to the session's image size.
  if (!converter_->convert(image.image, imageWidth_, imageHeight_, picture_.get())) {
    return std::unexpected(HardwareVideoEncoderError::invalidFrame);
  }
  if (hardwareFrames_) {
    // Hands the previous surface back to the pool before taking a new one.
    av_frame_unref(hardwarePicture_.get());
    if (av_hwframe_get_buffer(hardwareFrames_.get(), hardwarePicture_.get(), 0) < 0 ||
        av_hwframe_transfer_data(hardwarePicture_.get(), picture_.get(), 0) < 0) {
      av_frame_unref(hardwarePicture_.get());
      return std::unexpected(HardwareVideoEncoderError::invalidFrame);
    }
  }
  // compress consumes this flag, so each loaded picture is encoded at most once.
  pictureLoaded_ = true;
  return {};
}

std::expected<tw::host::VideoEncoderPacket, HardwareVideoEncoderError>
FfmpegEncodingSession::compress(std::uint64_t presentationTimeMicroseconds, bool forceKeyFrame) {
  if (finished_ || !pictureLoaded_)
    return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  // Cleared before sending, so even a failed compress needs a fresh loadPicture.
  pictureLoaded_ = false;
  AVFrame* input = hardwareFrames_ ? hardwarePicture_.get() : picture_.get();
  input->pts = static_cast<std::int64_t>(presentationTimeMicroseconds);
  input->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

  const int sent = avcodec_send_frame(context_.get(), input);
  // When sending fails, nothing is received and received stays 0, so the log line shows only the
  // send code.
  const int received = sent < 0 ? 0 : avcodec_receive_packet(context_.get(), packet_.get());
  // The surface goes back to the pool whether or not encoding succeeded.
  if (hardwareFrames_) av_frame_unref(hardwarePicture_.get());
  if (sent < 0 || received < 0) {
    logger_.error("FFmpeg: send=" + std::to_string(sent) + ", receive=" + std::to_string(received));
    return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  }
  tw::host::VideoEncoderPacket out;
  // The bytes are copied so the packet can be unreferenced and reused for the next check and the
  // next picture.
  out.annexB.assign(packet_->data, packet_->data + packet_->size);
  out.isKeyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(packet_.get());

  // Exactly one access unit per picture: a second one means the encoder is buffering.
  const int extra = avcodec_receive_packet(context_.get(), packet_.get());
  // EAGAIN is the only acceptable answer; a second packet or any error fails the picture, and that
  // packet's data is dropped.
  if (extra != AVERROR(EAGAIN)) {
    av_packet_unref(packet_.get());
    logger_.error("FFmpeg: send=" + std::to_string(sent) + ", receive=" + std::to_string(extra));
    return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  }
  return out;
}

std::expected<void, HardwareVideoEncoderError> FfmpegEncodingSession::finish() {
  if (finished_) return {};
  finished_ = true;
  // A null frame puts the encoder into draining mode.
  const int sent = avcodec_send_frame(context_.get(), nullptr);
  int received = 0;
  if (sent >= 0) {
    // Remaining packets are received and discarded until the encoder reports end of stream or an
    // error.
    do {
      received = avcodec_receive_packet(context_.get(), packet_.get());
      av_packet_unref(packet_.get());
    } while (received >= 0);
  }
  // Drained only when the loop ended on AVERROR_EOF; any other code ending it, or a failed send,
  // counts as failure.
  const bool drained = sent >= 0 && received == AVERROR_EOF;
  // The context is freed on both paths. Because finished_ is already set, a second finish returns
  // success at once, even after a failed drain.
  context_.reset();
  if (!drained) {
    logger_.error("FFmpeg: send=" + std::to_string(sent) + ", receive=" + std::to_string(received));
    return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  }
  return {};
}

}  // namespace tw::platform::ffmpeg
