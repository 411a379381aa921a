// The seam between the encoder's rules (kit) and the library that compresses pictures
// (platform): the FFmpeg backends implement these two interfaces.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/kit/encoder/bgra_image.h"
#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/encoder/hardware_video_encoder_error.h"
#include "host/kit/encoder/video_encoder_configuration.h"

namespace tw::host {

// Which compressor a factory may use; the user's setting, text "auto" (default),
// "software", "vaapi".
enum class VideoEncoderBackend : std::uint8_t { automatic, software, vaapi };

[[nodiscard]] constexpr std::string_view textForm(VideoEncoderBackend backend) {
  switch (backend) {
    case VideoEncoderBackend::software:
      return "software";
    case VideoEncoderBackend::vaapi:
      return "vaapi";
    case VideoEncoderBackend::automatic:
      break;
  }
  return "auto";
}

// nullopt for any text but the three exact forms.
[[nodiscard]] constexpr std::optional<VideoEncoderBackend> videoEncoderBackend(
    std::string_view text) {
  if (text == "auto") return VideoEncoderBackend::automatic;
  if (text == "software") return VideoEncoderBackend::software;
  if (text == "vaapi") return VideoEncoderBackend::vaapi;
  return std::nullopt;
}

// What the compressor made of one picture: its NAL units in Annex B form (3- or 4-byte
// start codes, possibly with delimiters, SEI or repeated parameter sets, which the
// encoder drops).
struct VideoEncoderPacket {
  std::vector<std::uint8_t> annexB;
  bool isKeyFrame = false;
};

// One open compressor for one size and codec. Not thread-safe: HardwareVideoEncoder
// serialises every call.
class VideoEncodingSession {
 public:
  virtual ~VideoEncodingSession() = default;

  // The parameter sets in Annex B form as the compressor reported them when it opened
  // (possibly with SEI units, which are dropped).
  [[nodiscard]] virtual const std::vector<std::uint8_t>& headerData() const = 0;
  [[nodiscard]] virtual bool isHardwareAccelerated() const = 0;
  // The size of the pictures in the stream: the session's size, or more where the compressor
  // has a minimum size of its own and pads up to it (opaque black, right and bottom).
  [[nodiscard]] virtual std::int32_t pictureWidth() const = 0;
  [[nodiscard]] virtual std::int32_t pictureHeight() const = 0;

  // Converts the image into the compressor's next picture, scaling it where the view asks
  // for it; the view's picture size is exactly the session's size. invalidFrame when it
  // cannot be converted; the session stays usable.
  [[nodiscard]] virtual std::expected<void, HardwareVideoEncoderError> loadPicture(
      const ScaledImageView& image) = 0;

  // Compresses the loaded picture; one picture in gives exactly one packet out.
  // encodingFailed (logged by the session) when the compressor fails or buffers.
  [[nodiscard]] virtual std::expected<VideoEncoderPacket, HardwareVideoEncoderError> compress(
      std::uint64_t presentationTimeMicroseconds, bool forceKeyFrame) = 0;

  // Drains and closes the compressor; encodingFailed when the drain failed. Idempotent.
  [[nodiscard]] virtual std::expected<void, HardwareVideoEncoderError> finish() = 0;
};

// Opens compressors. Safe to call from any thread.
class VideoEncodingSessionFactory {
 public:
  virtual ~VideoEncodingSessionFactory() = default;

  // The configuration is already valid. hardwareUnavailable when no compressor at all
  // exists for the codec (or the forced backend cannot open); configurationFailed when
  // one exists but refused the settings.
  [[nodiscard]] virtual std::expected<std::unique_ptr<VideoEncodingSession>,
                                      HardwareVideoEncoderError>
  makeSession(const HardwareVideoEncoderConfiguration& configuration) = 0;

  // hevc only where a hardware HEVC compressor really opens under this factory's backend
  // setting (software HEVC cannot keep up with live video); h264 otherwise. Cached.
  [[nodiscard]] virtual HardwareVideoCodec preferredLiveCodec() = 0;
};

}  // namespace tw::host
