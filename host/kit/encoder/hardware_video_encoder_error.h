// The failures of the video encoder and of its capture consumer.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::host {

// Declaration order is part of the contract (case index = code; the live session prints
// the case name).
enum class HardwareVideoEncoderError : std::uint8_t {
  invalidConfiguration = 0,
  hardwareUnavailable = 1,  // no encoder at all for the codec on this machine
  configurationFailed = 2,
  invalidFrame = 3,
  nonMonotonicTimestamp = 4,
  encodingFailed = 5,
  invalidOutput = 6,
  finished = 7,
};

[[nodiscard]] constexpr std::string_view caseName(HardwareVideoEncoderError error) {
  switch (error) {
    case HardwareVideoEncoderError::invalidConfiguration:
      return "invalidConfiguration";
    case HardwareVideoEncoderError::hardwareUnavailable:
      return "hardwareUnavailable";
    case HardwareVideoEncoderError::configurationFailed:
      return "configurationFailed";
    case HardwareVideoEncoderError::invalidFrame:
      return "invalidFrame";
    case HardwareVideoEncoderError::nonMonotonicTimestamp:
      return "nonMonotonicTimestamp";
    case HardwareVideoEncoderError::encodingFailed:
      return "encodingFailed";
    case HardwareVideoEncoderError::invalidOutput:
      return "invalidOutput";
    case HardwareVideoEncoderError::finished:
      return "finished";
  }
  return "encodingFailed";
}

}  // namespace tw::host
