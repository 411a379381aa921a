// The atoms the host uses, interned in one batch per connection.
#pragma once

#include <xcb/xcb.h>

namespace tw::platform::x11 {

struct X11Atoms {
  xcb_atom_t utf8String = 0;
  xcb_atom_t netSupportingWmCheck = 0;
  xcb_atom_t netClientList = 0;
  xcb_atom_t netClientListStacking = 0;
  xcb_atom_t netActiveWindow = 0;
  xcb_atom_t netCloseWindow = 0;
  xcb_atom_t netMoveResizeWindow = 0;
  xcb_atom_t netFrameExtents = 0;
  xcb_atom_t netWmName = 0;
  xcb_atom_t netWmPid = 0;
  xcb_atom_t netWmWindowOpacity = 0;
  xcb_atom_t netWmWindowType = 0;
  xcb_atom_t netWmWindowTypeNormal = 0;
  xcb_atom_t netWmWindowTypeDialog = 0;
  xcb_atom_t netWmWindowTypeDock = 0;
  xcb_atom_t netWmWindowTypeDesktop = 0;
  xcb_atom_t netWmState = 0;
  xcb_atom_t netWmStateHidden = 0;
  xcb_atom_t netWmStateAbove = 0;
  xcb_atom_t netWmStateBelow = 0;
  xcb_atom_t netWmStateFullscreen = 0;
  xcb_atom_t wmState = 0;
  xcb_atom_t wmChangeState = 0;
  xcb_atom_t wmProtocols = 0;
  xcb_atom_t wmDeleteWindow = 0;
  xcb_atom_t wmTakeFocus = 0;

  // False when the server could not intern one of them.
  bool intern(xcb_connection_t* c);
};

// Interns one atom; XCB_ATOM_NONE on failure.
[[nodiscard]] xcb_atom_t internAtom(xcb_connection_t* c, const char* name);

}  // namespace tw::platform::x11
