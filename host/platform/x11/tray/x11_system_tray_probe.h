// Whether an XEmbed tray runs: some client owns the _NET_SYSTEM_TRAY_S<screen> selection of the
// display's default screen. Asked again on every call, so a tray that starts or ends later is
// seen.
#pragma once

#include <memory>

namespace tw::platform::x11 {

class X11SystemTrayProbe {
 public:
  // A connection of its own to $DISPLAY; null when there is no display.
  [[nodiscard]] static std::unique_ptr<X11SystemTrayProbe> open();
  ~X11SystemTrayProbe();
  X11SystemTrayProbe(const X11SystemTrayProbe&) = delete;
  X11SystemTrayProbe& operator=(const X11SystemTrayProbe&) = delete;

  // One round trip; false once the connection broke.
  [[nodiscard]] bool managerPresent();

 private:
  struct Impl;
  explicit X11SystemTrayProbe(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::platform::x11
