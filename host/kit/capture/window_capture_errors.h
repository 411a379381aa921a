// Why a capture ended, and how a capture operation fails.
#pragma once

#include <cstdint>

namespace tw::host {

// Declaration order is the code of each case.
enum class WindowCaptureEndReason : std::uint8_t {
  stopped = 0,
  sessionEnded = 1,
  windowUnavailable = 2,
  streamFailed = 3,
};

// Declaration order is the code of each case.
enum class WindowCaptureError : std::uint8_t {
  screenRecordingRequired = 0,
  windowUnavailable = 1,
  alreadyCapturing = 2,
  notCapturing = 3,
  streamStartFailed = 4,
  streamStopFailed = 5,
  streamUpdateFailed = 6,
};

}  // namespace tw::host
