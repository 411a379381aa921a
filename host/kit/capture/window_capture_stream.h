// The platform's capture stream of one window, behind which everything is platform-free.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "host/kit/capture/capture_frames.h"
#include "host/kit/capture/window_reference.h"

namespace tw::host {

enum class WindowCaptureStreamError : std::uint8_t {
  windowUnavailable,
  connectionFailed,
  startFailed,
  stopFailed,
  updateFailed,
};

// Blocking calls. start returns once the stream runs; frames it delivers before the service
// accepts them are dropped, so a stream takes its first image only once beginDelivery came.
class WindowCaptureStream {
 public:
  virtual ~WindowCaptureStream() = default;
  [[nodiscard]] virtual std::expected<void, WindowCaptureStreamError> start() = 0;
  [[nodiscard]] virtual std::expected<void, WindowCaptureStreamError> stop() = 0;
  // The service accepts frames from now on (called once, after start, from any thread). A
  // still window sends a single image, so an image taken before this would be lost for good.
  virtual void beginDelivery() {}
  // A stream that cannot scale leaves this a successful no-op.
  [[nodiscard]] virtual std::expected<void, WindowCaptureStreamError> updateResolution(
      std::int32_t /*width*/, std::int32_t /*height*/) {
    return {};
  }
};

// Called from any of the stream's threads; must not block for long.
using CaptureStreamEventHandler = std::function<void(CaptureStreamEvent)>;

class WindowCaptureStreamCreating {
 public:
  virtual ~WindowCaptureStreamCreating() = default;
  [[nodiscard]] virtual std::expected<std::shared_ptr<WindowCaptureStream>,
                                      WindowCaptureStreamError>
  makeStream(const std::shared_ptr<const CaptureWindowReference>& window,
             CaptureStreamEventHandler handler) = 0;
};

}  // namespace tw::host
