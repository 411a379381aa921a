// Which application window a click at a root point lands on.
#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// Walks the window manager's stacking order front to back and answers the client window
// whose frame contains the point. Windows that are not viewable, are hidden, or are not on
// the normal layer (docks, desktops, windows kept above or below) are passed over, as are
// windows the window manager does not manage (menus, tooltips). nullopt: no window there.
// The caller holds the connection's lock.
[[nodiscard]] std::optional<xcb_window_t> topmostClientAt(X11Connection& connection,
                                                          std::int32_t rootX, std::int32_t rootY);

}  // namespace tw::platform::x11
