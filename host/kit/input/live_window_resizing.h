// How the live video host sizes the selected window to the tablet's viewport.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "host/kit/capture/window_reference.h"
#include "host/kit/input/window_resize_values.h"

namespace tw::host {

// Blocking calls, safe from any thread; an implementation runs them one at a time.
class LiveWindowResizing {
 public:
  virtual ~LiveWindowResizing() = default;
  // Remembers the window and its current size; never fails. Replaces an earlier prepared
  // window without restoring it.
  virtual void prepare(std::string descriptorID, const CaptureWindowReference& window) = 0;
  // Sizes the prepared window for a viewport of width x height pixels (1 ... 16,384 each).
  [[nodiscard]] virtual std::expected<WindowResizeResult, WindowResizeError> resize(
      std::int64_t width, std::int64_t height) = 0;
  // Puts the prepared window back to its size at prepare, if it was resized, and waits a
  // short time for that size to take effect. Forgets the window whatever the outcome.
  [[nodiscard]] virtual std::expected<void, WindowResizeError> restore() = 0;
};

}  // namespace tw::host
