// What the X server shows at a root point: whether a click or scroll there reaches the
// target window.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// The server's own answer decides: from the root window down, the window that contains the
// point at each level (TranslateCoordinates), override-redirect windows included. The point
// reaches the target when that path leads to `target` or the top-level window there is an
// override-redirect window of the target's own client (its menus and drop-downs). Anything
// else on top — the target's own dialogs, panels, docks, other programs' windows, menus and
// notifications, the desktop — covers it; so does a failed request. No layer of the window
// manager is passed over. The caller holds the connection's lock.
[[nodiscard]] bool reachesTargetAt(X11Connection& connection, std::int32_t rootX,
                                   std::int32_t rootY, xcb_window_t target);

// Whether two windows were made by the same X client (the client part of their ids).
[[nodiscard]] bool sameClient(const X11Connection& connection, xcb_window_t a, xcb_window_t b);

}  // namespace tw::platform::x11
