// The fixed parameters of one encoder.
#pragma once

#include <cstdint>
#include <expected>

#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/encoder/hardware_video_encoder_error.h"

namespace tw::host {

inline constexpr std::int32_t kMaxEncodedDimension = 8192;

struct HardwareVideoEncoderConfiguration {
  HardwareVideoCodec codec = HardwareVideoCodec::h264;
  std::int32_t width = 0;             // 2 to 8192, even
  std::int32_t height = 0;            // 2 to 8192, even
  std::int32_t framesPerSecond = 0;   // 1 to 120
  std::int32_t averageBitRate = 0;    // 1 to 1,000,000,000 bit/s
  std::int32_t keyFrameInterval = 0;  // 1 to 3600 frames

  // invalidConfiguration when any field is outside its range.
  [[nodiscard]] std::expected<void, HardwareVideoEncoderError> validate() const;

  friend bool operator==(const HardwareVideoEncoderConfiguration&,
                         const HardwareVideoEncoderConfiguration&) = default;
};

}  // namespace tw::host
