// The platform injector on X11: focus through the window manager, input through XTEST.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/kit/host_logging.h"
#include "host/kit/input/input_clock.h"
#include "host/kit/input/native_input_injecting.h"
#include "host/platform/x11/common/x11_connection.h"
#include "host/platform/x11/input/x11_scroll_steps.h"
#include "host/platform/x11/input/x11_window_focus.h"

namespace tw::platform::x11 {

// Keeps one X connection of its own (opened on first use, replaced when it breaks) and
// runs each operation under its lock, so it may be shared and called from any thread. A
// point's pixel is the one that contains it. X sends keys to the focused window, so key
// events are not aimed at a process; the service verifies the focus before each of them.
// The only state besides the connection is the scroll remainder of each axis.
class X11InputInjector final : public host::NativeInputInjecting {
 public:
  // Covered-click check: how often the topmost window is looked up, and the pause between.
  static constexpr int kCoveredClickChecks = 50;
  static constexpr std::chrono::milliseconds kCoveredClickPause{10};

  explicit X11InputInjector(std::shared_ptr<host::HostLogging> logger,
                            std::shared_ptr<host::InputClock> clock = host::steadyInputClock(),
                            std::string displayName = {});

  [[nodiscard]] std::expected<void, host::InputInjectionError> focusWindow(
      const host::CaptureWindowReference& window) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> verifyFocusedWindow(
      const host::CaptureWindowReference& window) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> move(
      host::ScreenPoint point, std::int32_t processID,
      std::optional<host::MouseButton> button) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> postButtonEvent(
      host::ScreenPoint point, host::MouseButton button, bool pressed,
      std::uint32_t expectedWindowID) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> releaseButton(
      host::MouseButton button) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> postScrollEvent(
      std::int32_t vertical, std::int32_t horizontal) override;
  [[nodiscard]] std::expected<void, host::InputInjectionError> postKeyEvent(
      std::uint16_t keyCode, bool pressed, std::uint64_t flags, bool repeat,
      std::int32_t processID) override;

 private:
  // The open connection with XTEST, or null when the display or XTEST is missing.
  X11Connection* connection();
  bool fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
  bool motionTo(host::ScreenPoint point);

  std::shared_ptr<host::HostLogging> logger_;
  std::shared_ptr<host::InputClock> clock_;
  std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<X11Connection> connection_;
  X11InputAtoms atoms_;
  ScrollStepper scroll_;
};

}  // namespace tw::platform::x11
