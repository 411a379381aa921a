/*
 * Opens its own connection to the default display and interns the _NET_SYSTEM_TRAY_S<n> atom for
 * the screen that xcb_connect reports. Impl keeps both. managerPresent then asks for that
 * selection's owner on every call. Impl owns the connection and disconnects it when the probe
 * dies, including when open fails partway.
 */
#include "host/platform/x11/tray/x11_system_tray_probe.h"

#include <xcb/xcb.h>

#include <string>

#include "host/platform/x11/common/x11_reply.h"

namespace tw::platform::x11 {

struct X11SystemTrayProbe::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_atom_t selection = XCB_ATOM_NONE;
  ~Impl() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

std::unique_ptr<X11SystemTrayProbe> X11SystemTrayProbe::open() {
  auto impl = std::make_unique<Impl>();
  int screen = 0;
  impl->connection = xcb_connect(nullptr, &screen);
  // Returning here destroys impl, which disconnects the failed connection.
  if (xcb_connection_has_error(impl->connection) != 0) return nullptr;
  // For example, screen 1 gives "_NET_SYSTEM_TRAY_S1".
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  auto atom = fetchReply(
      impl->connection, xcb_intern_atom_reply,
      xcb_intern_atom(impl->connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
  if (!atom) return nullptr;
  impl->selection = atom->atom;
  return std::unique_ptr<X11SystemTrayProbe>(new X11SystemTrayProbe(std::move(impl)));
}

X11SystemTrayProbe::X11SystemTrayProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11SystemTrayProbe::~X11SystemTrayProbe() = default;

bool X11SystemTrayProbe::managerPresent() {
  auto owner = fetchReply(impl_->connection, xcb_get_selection_owner_reply,
                          xcb_get_selection_owner(impl_->connection, impl_->selection));
  // A failed request and an unowned selection both give false.
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace tw::platform::x11
