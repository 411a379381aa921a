// Asking the X server whether another program would take a press: a shortcut it holds as a
// passive grab on the root window, or an active grab of the keyboard or pointer.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>

#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// One per connection. The caller holds the connection's lock.
class X11GrabProbe {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // How long an answer about a shortcut is kept: grabs change rarely, presses come often.
  static constexpr std::chrono::milliseconds kShortcutCacheTime{1000};

  // Looks for XInput 2 on the connection; without it only core grabs are probed.
  explicit X11GrabProbe(X11Connection& connection);

  // Whether another client holds `keycode` with the modifier `mask` (and its Caps Lock and
  // Num Lock variants) as a passive grab on the root window, through the core protocol (our
  // own GrabKey answers BadAccess) or XInput 2 (our XIGrabKeycode answers AlreadyGrabbed,
  // asked for all master devices and for the master keyboard). Every grab the probe gets is
  // let go at once.
  [[nodiscard]] bool shortcutTaken(std::uint8_t keycode, std::uint16_t mask, TimePoint now);

  enum class Device : std::uint8_t { keyboard, pointer };
  // Whether someone holds an active grab of the device: our own grab of the root window
  // answers AlreadyGrabbed (or Frozen). A grab the probe gets is let go at once.
  [[nodiscard]] bool activelyGrabbed(Device device);

  // Whether an override-redirect window of `window`'s own client is mapped (its open menu,
  // which holds an active grab of its own).
  [[nodiscard]] bool ownPopupMapped(xcb_window_t window);

 private:
  bool passiveCoreTaken(std::uint8_t keycode, std::uint16_t mask);
  X11Connection& connection_;
  bool xinput2_ = false;
  std::uint16_t masterKeyboard_ = 0;  // 0: unknown
  struct Answer {
    bool taken;
    TimePoint at;
  };
  std::map<std::uint32_t, Answer> shortcuts_;
};

}  // namespace tw::platform::x11
