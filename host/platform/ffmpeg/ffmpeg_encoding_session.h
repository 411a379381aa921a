// One libavcodec encoder (libx264, libx265, h264_vaapi or hevc_vaapi) tuned so that one
// picture in gives one access unit out.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "host/kit/encoder/video_encoding_session.h"
#include "host/kit/host_logging.h"
#include "host/platform/ffmpeg/bgra_converter.h"
#include "host/platform/ffmpeg/ffmpeg_handles.h"

namespace tw::platform::ffmpeg {

// libx265 refuses pictures narrower or lower than this; smaller images are padded up to it
// with opaque black (the stream then shows the picture in the top-left corner, and its frames
// announce the padded size, which is what a decoder shows).
inline constexpr int kMinimumHevcSoftwareDimension = 16;

// libx264's ultrafast preset alone gives Constrained Baseline; with CABAC and the 8x8
// transform back on it gives High.
enum class SoftwareH264Profile : std::uint8_t { high, constrainedBaseline };

class FfmpegEncodingSession final : public tw::host::VideoEncodingSession {
 public:
  // Software: libx264 / libx265. hardwareUnavailable when the codec's encoder is not built
  // in; configurationFailed when it refuses to open.
  [[nodiscard]] static std::expected<std::unique_ptr<FfmpegEncodingSession>,
                                     tw::host::HardwareVideoEncoderError>
  openSoftware(const tw::host::HardwareVideoEncoderConfiguration& configuration,
               tw::host::HostLogging& logger,
               SoftwareH264Profile h264Profile = SoftwareH264Profile::high);

  // VAAPI on the given render node. hardwareUnavailable when the device or the encoder
  // does not open.
  [[nodiscard]] static std::expected<std::unique_ptr<FfmpegEncodingSession>,
                                     tw::host::HardwareVideoEncoderError>
  openVaapi(const tw::host::HardwareVideoEncoderConfiguration& configuration,
            const std::string& renderNode, tw::host::HostLogging& logger);

  ~FfmpegEncodingSession() override;

  const std::vector<std::uint8_t>& headerData() const override { return headerData_; }
  bool isHardwareAccelerated() const override { return hardwareFrames_ != nullptr; }
  std::int32_t pictureWidth() const override { return pictureWidth_; }
  std::int32_t pictureHeight() const override { return pictureHeight_; }
  std::expected<void, tw::host::HardwareVideoEncoderError> loadPicture(
      const tw::host::ScaledImageView& image) override;
  std::expected<tw::host::VideoEncoderPacket, tw::host::HardwareVideoEncoderError> compress(
      std::uint64_t presentationTimeMicroseconds, bool forceKeyFrame) override;
  std::expected<void, tw::host::HardwareVideoEncoderError> finish() override;

  // The libavcodec encoder's name, e.g. "libx264".
  [[nodiscard]] const char* encoderName() const;

 private:
  FfmpegEncodingSession(tw::host::HostLogging& logger, CodecContextPtr context, FramePtr picture,
                        BufferRefPtr hardwareFrames, std::unique_ptr<BgraConverter> converter,
                        int imageWidth, int imageHeight);

  tw::host::HostLogging& logger_;
  CodecContextPtr context_;
  FramePtr picture_;             // the software picture the converter writes into
  BufferRefPtr hardwareFrames_;  // VAAPI only: the pool pictures are uploaded into
  FramePtr hardwarePicture_;
  PacketPtr packet_;
  std::unique_ptr<BgraConverter> converter_;
  std::vector<std::uint8_t> headerData_;
  int imageWidth_;
  int imageHeight_;
  int pictureWidth_;  // larger than the image for libx265 below its minimum size only
  int pictureHeight_;
  bool finished_ = false;
  bool pictureLoaded_ = false;
};

}  // namespace tw::platform::ffmpeg
