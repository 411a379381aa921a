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

// Where a window is now, in global screen coordinates.
struct WindowPlacement {
  double originX = 0;
  double originY = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// What became of one event that the injector was asked to post.
enum class InjectionOutcome : std::uint8_t {
  posted,   // sent to the desktop
  dropped,  // held back on purpose (it would have reached another program); already logged
};

// The promise every platform keeps: the tablet operates the selected window and nothing else.
//   - The desktop never repeats a tablet key: repeats come only from the tablet's own repeat
//     events.
//   - The tablet's modifier keys (key codes of Shift, Control, Alt and Super, left and right)
//     are not pressed on the desktop between events: they are pressed around each key,
//     button, scroll and drag the tablet sends while it holds them, and let go after it (a
//     drag keeps them down to its last button's release), so the host user's own typing
//     never sees them.
//   - A press never reaches a combination another program holds as a shortcut, nor a
//     desktop that is busy with another program's grab (an open menu, a task switcher, a
//     screen locker); such a press and its release are dropped. Releases of what was
//     pressed always go out.
//   - Clicks and scrolls go only where the target window itself (or a popup of its own
//     program) is what the desktop shows at that point.
//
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

  // Checks cheaply, as often as every event, that `window` is still the listed window (the
  // same window of the same process) and answers where it is now, so a moved or resized
  // window gets its input in the right place. windowUnavailable when it is gone or changed
  // hands; windowNotFocused while it is not shown (minimised, unmapped).
  [[nodiscard]] virtual std::expected<WindowPlacement, InputInjectionError> placeWindow(
      const CaptureWindowReference& window) = 0;

  // Moves the pointer; `button` is a held button (the move is then a drag), if any.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> move(
      ScreenPoint point, std::int32_t processID, std::optional<MouseButton> button) = 0;
  // Presses or releases a button at the point, but only while the window the desktop shows
  // there is `expectedWindowID` or a popup of its own program; a target that stays covered
  // fails with windowNotFocused. A press the promise above refuses is dropped; so is the
  // release of a button this injector did not press.
  [[nodiscard]] virtual std::expected<InjectionOutcome, InputInjectionError> postButtonEvent(
      ScreenPoint point, MouseButton button, bool pressed, std::uint32_t expectedWindowID) = 0;
  // Releases a held button wherever the pointer is, without the covered-click check, so
  // that a button pressed into a window that has gone away is still let go.
  [[nodiscard]] virtual std::expected<void, InputInjectionError> releaseButton(
      MouseButton button) = 0;
  // Whole points of scrolling at the point; positive values scroll toward the top and the
  // left. Dropped when the window shown at the point is not `expectedWindowID` (or a popup
  // of its program).
  [[nodiscard]] virtual std::expected<InjectionOutcome, InputInjectionError> postScrollEvent(
      ScreenPoint point, std::int32_t vertical, std::int32_t horizontal,
      std::uint32_t expectedWindowID) = 0;
  // `keyCode` is the key table's code (key_table.h); `flags` the KeyEventFlag bits. A press
  // the promise above refuses is dropped, and so is the release of a key that was dropped.
  [[nodiscard]] virtual std::expected<InjectionOutcome, InputInjectionError> postKeyEvent(
      std::uint16_t keyCode, bool pressed, std::uint64_t flags, bool repeat,
      std::int32_t processID) = 0;
};

}  // namespace tw::host
