// The platform half of window resize: setting a window's size and reading back what the
// application accepted.
#pragma once

#include <expected>

#include "host/kit/capture/window_reference.h"
#include "host/kit/input/window_resize_values.h"

namespace tw::host {

// A changer binds to the window it changes on first use and keeps that binding (its
// "bound target") until forgetBoundTarget. Its own lock guards the binding; every call is
// safe from any thread and blocks until done.
class NativeWindowSizeChanging {
 public:
  virtual ~NativeWindowSizeChanging() = default;
  // Sets the size and returns the size that took effect. windowUnavailable: the window
  // cannot be found or the binding names another process; resizeRejected: the change
  // was refused or the size read back is unusable.
  [[nodiscard]] virtual std::expected<WindowSize, WindowResizeError> setBoundWindowSize(
      WindowSize size, const CaptureWindowReference& window) = 0;
  virtual void forgetBoundTarget() = 0;
};

}  // namespace tw::host
