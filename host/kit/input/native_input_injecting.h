// The platform half of input injection: focusing a window and posting synthetic events.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "host/kit/capture/window_reference.h"
#include "host/kit/input/input_injection_error.h"
#include "host/kit/input/live_input_event.h"

namespace tw::host {

// A point in global screen coordinates (origin at the top left of the screen).
struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// Every operation is synchronous and blocks the caller; implementations may be shared and
// called from any thread. Failures are windowNotFocused (focus, verification, a covered
// click target) and injectionFailed (the event could not be made or sent).
class NativeInputInjecting {
 public:
  virtual ~NativeInputInjecting() = default;

  // Brings the window to the front and gives it the keyboard focus.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> focusWindow(
      const CaptureWindowReference& window) = 0;
  // Succeeds only if the window is on screen, active and holds the keyboard focus.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> verifyFocusedWindow(
      const CaptureWindowReference& window) = 0;

  // Moves the pointer; `button` is a held button (the move is then a drag), if any.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> move(
      ScreenPoint point, std::int32_t processID, std::optional<MouseButton> button) = 0;
  // Presses or releases a button at the point, but only while the topmost window there
  // is `expectedWindowID`; a target that stays covered fails with windowNotFocused.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> postButtonEvent(
      ScreenPoint point, MouseButton button, bool pressed, std::uint32_t expectedWindowID) = 0;
  // Releases a held button wherever the pointer is, without the covered-click check, so
  // that a button pressed into a window that has gone away is still let go.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> releaseButton(
      MouseButton button) = 0;
  // Whole points of scrolling; positive values scroll toward the top and the left.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> postScrollEvent(
      std::int32_t vertical, std::int32_t horizontal) = 0;
  // `keyCode` is the key table's code (key_table.h); `flags` the KeyEventFlag bits.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> postKeyEvent(
      std::uint16_t keyCode, bool pressed, std::uint64_t flags, bool repeat,
      std::int32_t processID) = 0;
};

}  // namespace tw::host
