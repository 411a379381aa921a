// The consumer of a capture's frames and the capture as the live session drives it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "host/kit/capture/capture_frames.h"
#include "host/kit/capture/window_capture_errors.h"

namespace tw::host {

// Frames come one at a time, in order, from the capture's own delivery thread; the next
// frame waits until receive returns. captureEnded is the last call for a capture and comes
// at most once, either from the thread that ended the capture (stop, endSession) or from the
// delivery thread (the window went away). Neither may fail.
class WindowCaptureConsuming {
 public:
  virtual ~WindowCaptureConsuming() = default;
  virtual void receive(const CapturedWindowFrame& frame) = 0;
  virtual void captureEnded(WindowCaptureEndReason reason) = 0;
};

// Blocking calls, safe from any thread.
class LiveWindowCapturing {
 public:
  virtual ~LiveWindowCapturing() = default;
  // Returns once frames may flow to the consumer. The capture keeps the consumer until
  // it has called captureEnded.
  [[nodiscard]] virtual std::expected<void, WindowCaptureError> start(
      std::string_view descriptorID, std::shared_ptr<WindowCaptureConsuming> consumer) = 0;
  [[nodiscard]] virtual std::expected<void, WindowCaptureError> updateResolution(
      std::int32_t width, std::int32_t height) = 0;
  // Ends the capture with reason sessionEnded; does nothing when nothing is capturing.
  [[nodiscard]] virtual std::expected<void, WindowCaptureError> endSession() = 0;
};

}  // namespace tw::host
