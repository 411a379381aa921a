/*
 * Checks an encoder configuration against fixed bounds. Each numeric field goes through an
 * inclusive range test, and both dimensions must also be even. Any single bad field yields
 * invalidConfiguration, with no hint of which field it was.
 */
#include "host/kit/encoder/video_encoder_configuration.h"

namespace tw::host {
namespace {

constexpr bool inRange(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value >= low && value <= high;
}

// Example: 1920 passes, 1921 fails as odd, and 0 fails the lower bound of 2.
constexpr bool isValidDimension(std::int32_t value) {
  return inRange(value, 2, kMaxEncodedDimension) && value % 2 == 0;
}

}  // namespace

std::expected<void, HardwareVideoEncoderError> HardwareVideoEncoderConfiguration::validate() const {
  const bool codecKnown = codec == HardwareVideoCodec::h264 || codec == HardwareVideoCodec::hevc;
  if (!codecKnown || !isValidDimension(width) || !isValidDimension(height) ||
      !inRange(framesPerSecond, 1, 120) || !inRange(averageBitRate, 1, 1'000'000'000) ||
      !inRange(keyFrameInterval, 1, 3600)) {
    return std::unexpected(HardwareVideoEncoderError::invalidConfiguration);
  }
  return {};
}

}  // namespace tw::host
