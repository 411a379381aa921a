// The frames of a single-window capture: as the platform stream delivers them and as the
// consumer receives them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/kit/capture/capture_pixel_buffer.h"

namespace tw::host {

struct CaptureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
};

// Declaration order is the code of each case.
enum class CaptureFrameStatus : std::uint8_t {
  complete = 0,
  idle = 1,
  blank = 2,
  suspended = 3,
  started = 4,
  stopped = 5,
  unknown = 6,
};

inline constexpr std::array<CaptureFrameStatus, 7> kAllCaptureFrameStatuses = {
    CaptureFrameStatus::complete,  CaptureFrameStatus::idle,    CaptureFrameStatus::blank,
    CaptureFrameStatus::suspended, CaptureFrameStatus::started, CaptureFrameStatus::stopped,
    CaptureFrameStatus::unknown};

// The case name: "complete", "idle", ...
[[nodiscard]] std::string_view captureFrameStatusText(CaptureFrameStatus status);

// Codes 0 to 5 give their case; any other or a missing code gives unknown.
[[nodiscard]] CaptureFrameStatus captureFrameStatus(std::optional<std::int64_t> rawCode);

struct NativeCaptureFrame {
  std::uint64_t presentationTimeMicroseconds = 0;
  CaptureSize size;
  CaptureFrameStatus status = CaptureFrameStatus::unknown;
  CapturePixelBufferRef pixelBuffer;  // may be null
};

struct CaptureStreamEvent {
  enum class Kind : std::uint8_t { frame, endedUnexpectedly };
  Kind kind = Kind::frame;
  NativeCaptureFrame frame;  // meaningful for Kind::frame only

  [[nodiscard]] static CaptureStreamEvent makeFrame(NativeCaptureFrame frame) {
    return {Kind::frame, std::move(frame)};
  }
  [[nodiscard]] static CaptureStreamEvent makeEndedUnexpectedly() {
    return {Kind::endedUnexpectedly, {}};
  }
};

struct CapturedWindowFrame {
  std::uint64_t sequence = 0;  // 0 for the first frame of a capture, +1 per delivered frame
  std::uint64_t presentationTimeMicroseconds = 0;  // strictly increasing within a capture
  CaptureSize size;
  bool sizeChanged = false;  // first frame, or size differs from the previous frame's
  CaptureFrameStatus status = CaptureFrameStatus::unknown;
  CapturePixelBufferRef pixelBuffer;  // may be null
};

}  // namespace tw::host
