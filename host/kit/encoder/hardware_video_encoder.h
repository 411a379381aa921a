// One compressor for one fixed size and codec, one picture at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/kit/encoder/bgra_image.h"
#include "host/kit/encoder/encoded_video_frame.h"
#include "host/kit/encoder/video_encoder_configuration.h"
#include "host/kit/encoder/video_encoding_session.h"

namespace tw::host {

// encode and finish may be called from any thread; they are serialised by the encoder's
// own lock and block until the picture is compressed. After finish or after an encode
// failed with encodingFailed or invalidOutput, every encode fails with finished.
class HardwareVideoEncoder {
 public:
  using Configuration = HardwareVideoEncoderConfiguration;

  // invalidConfiguration, hardwareUnavailable or configurationFailed.
  [[nodiscard]] static std::expected<std::unique_ptr<HardwareVideoEncoder>,
                                     HardwareVideoEncoderError>
  create(const Configuration& configuration, VideoEncodingSessionFactory& factory);

  ~HardwareVideoEncoder();
  HardwareVideoEncoder(const HardwareVideoEncoder&) = delete;
  HardwareVideoEncoder& operator=(const HardwareVideoEncoder&) = delete;

  [[nodiscard]] const Configuration& configuration() const { return configuration_; }
  // Whether the backend that runs is a hardware one (VAAPI) rather than software.
  [[nodiscard]] bool isHardwareAccelerated() const { return isHardwareAccelerated_; }

  // The image must be exactly the configured size; the time below 2^63 and greater than
  // the last encoded one. The first picture of every encoder is a key frame.
  [[nodiscard]] std::expected<EncodedVideoFrame, HardwareVideoEncoderError> encode(
      const BgraImageView& image, std::uint64_t presentationTimeMicroseconds) {
    return encode(ScaledImageView::unscaled(image), presentationTimeMicroseconds);
  }
  // The same for an image of any size that is scaled to the configured size while it is
  // converted.
  [[nodiscard]] std::expected<EncodedVideoFrame, HardwareVideoEncoderError> encode(
      const ScaledImageView& image, std::uint64_t presentationTimeMicroseconds);

  // Drains and drops the compressor; a second finish does nothing.
  [[nodiscard]] std::expected<void, HardwareVideoEncoderError> finish();

 private:
  struct StreamHeaders {
    std::vector<ByteString> parameterSets;
    ByteString codecConfiguration;
  };

  HardwareVideoEncoder(const Configuration& configuration,
                       std::unique_ptr<VideoEncodingSession> session);
  // Drops the session after a failure that leaves it unusable.
  void abandonSession();

  const Configuration configuration_;
  const bool isHardwareAccelerated_;
  std::mutex lock_;
  std::unique_ptr<VideoEncodingSession> session_;
  std::optional<std::uint64_t> lastTimestamp_;
  // Derived once from the session's header data; an error there is invalidOutput at the
  // first encode.
  std::expected<StreamHeaders, HardwareVideoEncoderError> headers_;
};

}  // namespace tw::host
