// Another program on the test display that holds grabs, as a desktop's shortcut daemon, its
// window manager (GNOME's grabs through XInput 2) or an open menu would: a connection of its
// own, so the server treats it as a client apart from the code under test.
#pragma once

#include <cstdint>
#include <vector>

namespace tw::test {

class X11GrabbingClient {
 public:
  X11GrabbingClient();
  ~X11GrabbingClient();
  X11GrabbingClient(const X11GrabbingClient&) = delete;
  X11GrabbingClient& operator=(const X11GrabbingClient&) = delete;

  // A passive grab of `keycode` with exactly `modifiers` (an X modifier mask) on the root
  // window, through the core protocol or through XInput 2 (all master devices). True when
  // the server granted it.
  bool grabKeyCore(std::uint8_t keycode, std::uint16_t modifiers);
  bool grabKeyXI2(std::uint8_t keycode, std::uint16_t modifiers);
  // An active grab of the keyboard, as a task switcher or screen locker holds it.
  bool grabKeyboard();
  void ungrabKeyboard();

  // The keycodes of the key presses this client received so far (core and XInput 2 events).
  std::vector<std::uint8_t> keyPresses();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tw::test
