// Turning the tablet's viewport in pixels into a window size in points.
#pragma once

#include "host/kit/capture/window_reference.h"
#include "host/kit/input/window_resize_values.h"

namespace tw::host {

class ClientViewportSizing {
 public:
  virtual ~ClientViewportSizing() = default;
  // Never fails; may be called from any thread.
  [[nodiscard]] virtual ClientViewportSizingResult sizing(WindowSize clientPixels,
                                                          const CaptureWindowReference& window) = 0;
};

}  // namespace tw::host
