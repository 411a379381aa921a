// The platform injector on X11: focus through the window manager, input through XTEST.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/kit/host_logging.h"
#include "host/kit/input/input_clock.h"
#include "host/kit/input/native_input_injecting.h"
#include "host/kit/input/tablet_input_state.h"
#include "host/platform/x11/common/x11_connection.h"
#include "host/platform/x11/input/x11_grab_probe.h"
#include "host/platform/x11/input/x11_scroll_steps.h"
#include "host/platform/x11/input/x11_window_focus.h"

namespace tw::platform::x11 {

// Keeps one X connection of its own (opened on first use, replaced when it breaks) and
// runs each operation under its lock, so it may be shared and called from any thread. A
// point's pixel is the one that contains it. X sends keys to the focused window, so key
// events are not aimed at a process; the service verifies the focus before each of them.
//
// It keeps the promise of NativeInputInjecting this way:
//   - A key the tablet presses stays down in the server (so holding Space or an arrow key
//     works as at a keyboard), with the server's auto-repeat switched off for that one key
//     (ChangeKeyboardControl) while it is down and restored at its release; each tablet
//     repeat is sent as a release and a press, the way the server shows a repeat itself.
//   - The tablet's modifier keys are pressed through XTEST around each key, button and
//     scroll event (for a drag: from its press to its last release), never left down.
//   - Before a key press: the combination (keycode and the modifiers it will carry) must
//     not be held as a passive grab on the root window by another client (core and XInput
//     2), and no other client may hold the keyboard actively; before a button press, the
//     pointer. The Super keys alone never reach the server, as modifiers are only pressed
//     around other events. A refused press is logged and dropped with its release.
//   - A click or scroll goes ahead only where the server shows the target or a popup of its
//     own client at the point (x11_hit_test.h); a covered scroll is dropped and logged.
//   - Whatever the tablet holds is let go when the target loses the focus to another
//     window (found by the next event's check) and when this injector ends.
class X11InputInjector final : public host::NativeInputInjecting {
 public:
  // Covered-click check: how often the topmost window is looked up, and the pause between.
  static constexpr int kCoveredClickChecks = 50;
  static constexpr std::chrono::milliseconds kCoveredClickPause{10};

  explicit X11InputInjector(std::shared_ptr<host::HostLogging> logger,
                            std::shared_ptr<host::InputClock> clock = host::steadyInputClock(),
                            std::string displayName = {});
  ~X11InputInjector() override;

  [[nodiscard]] std::expected<void, host::InputInjectionError> focusWindow(
      const host::CaptureWindowReference& window) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> verifyFocusedWindow(
      const host::CaptureWindowReference& window) override;
  [[nodiscard]] std::expected<host::WindowPlacement, host::InputInjectionError> placeWindow(
      const host::CaptureWindowReference& window) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> move(
      host::ScreenPoint point, std::int32_t processID,
      std::optional<host::MouseButton> button) override;
  [[nodiscard]] std::expected<host::InjectionOutcome, host::InputInjectionError> postButtonEvent(
      host::ScreenPoint point, host::MouseButton button, bool pressed,
      std::uint32_t expectedWindowID) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> releaseButton(
      host::MouseButton button) override;
  [[nodiscard]] std::expected<host::InjectionOutcome, host::InputInjectionError> postScrollEvent(
      host::ScreenPoint point, std::int32_t vertical, std::int32_t horizontal,
      std::uint32_t expectedWindowID) override;
  [[nodiscard]] std::expected<host::InjectionOutcome, host::InputInjectionError> postKeyEvent(
      std::uint16_t keyCode, bool pressed, std::uint64_t flags, bool repeat,
      std::int32_t processID) override;

 private:
  // The open connection with XTEST, or null when the display or XTEST is missing.
  X11Connection* connection();
  bool fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
  bool motionTo(host::ScreenPoint point);
  // The X keycodes of the modifiers to press around an event with `flags`.
  std::vector<std::uint8_t> modifierWrap(std::uint64_t flags);
  bool pressKeys(const std::vector<std::uint8_t>& keycodes);
  bool releaseKeys(const std::vector<std::uint8_t>& keycodes);
  bool pressHeldKey(std::uint8_t keycode);
  bool releaseHeldKey(std::uint16_t keyCode);
  void releaseEverything();

  std::shared_ptr<host::HostLogging> logger_;
  std::shared_ptr<host::InputClock> clock_;
  std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<X11Connection> connection_;
  std::optional<X11GrabProbe> grabs_;
  X11InputAtoms atoms_;
  ScrollStepper scroll_;
  host::TabletInputState held_;
  std::set<std::uint8_t> repeatRestore_;  // keys whose auto-repeat is off until released
  xcb_window_t lastTarget_ = XCB_WINDOW_NONE;
};

}  // namespace tw::platform::x11
