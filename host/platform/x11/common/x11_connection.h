// One X connection: opened and closed by this object, used by one thread at a time under
// its lock.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "host/platform/x11/common/x11_atoms.h"

namespace tw::platform::x11 {

enum class X11Error : std::uint8_t {
  connectionFailed,  // no display, or the connection broke
  extensionMissing,  // a required extension is absent or too old
  requestFailed,     // the server answered with an error
};

class X11Connection {
 public:
  // nullptr: the display of $DISPLAY. Interns the common atoms once.
  [[nodiscard]] static std::expected<std::shared_ptr<X11Connection>, X11Error> open(
      const char* displayName = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  [[nodiscard]] xcb_connection_t* get() const { return connection_; }
  [[nodiscard]] xcb_screen_t* screen() const { return screen_; }
  [[nodiscard]] xcb_window_t root() const { return screen_->root; }
  [[nodiscard]] const X11Atoms& atoms() const { return atoms_; }
  // True once the connection broke (server gone, protocol error); it never recovers.
  [[nodiscard]] bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  // Whoever uses the connection from more than one thread takes this around each use.
  [[nodiscard]] std::mutex& mutex() { return mutex_; }

  // A round trip: every request sent before has been processed when it returns.
  bool sync();

 private:
  X11Connection(xcb_connection_t* connection, xcb_screen_t* screen);
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  X11Atoms atoms_;
  std::mutex mutex_;
};

}  // namespace tw::platform::x11
