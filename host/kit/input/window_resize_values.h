// The values and errors of window resize.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::host {

// A window size in points (on X11 points are device pixels).
struct WindowSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowResizeResult {
  WindowSize targetSize;   // points: what was asked for
  WindowSize appliedSize;  // points: what the application accepted, or its current size
  WindowSize captureSize;  // pixels, whole numbers: the capture resolution for appliedSize
  friend bool operator==(const WindowResizeResult&, const WindowResizeResult&) = default;
};

struct ClientViewportSizingResult {
  WindowSize size;     // points
  double scale = 1.0;  // the display's backing scale, at least 1
  friend bool operator==(const ClientViewportSizingResult&,
                         const ClientViewportSizingResult&) = default;
};

// Declaration order is part of the contract; the live video host logs the case name.
enum class WindowResizeError : std::uint8_t {
  accessibilityRequired,
  invalidSize,
  windowUnavailable,
  resizeRejected,
  restoreFailed,
};

// The case name, for example "restoreFailed".
[[nodiscard]] std::string_view windowResizeErrorName(WindowResizeError error);

}  // namespace tw::host
