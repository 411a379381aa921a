// Focusing a client window through the window manager, and checking that it has focus.
#pragma once

#include <xcb/xcb.h>

#include <expected>

#include "host/kit/capture/window_reference.h"
#include "host/kit/host_logging.h"
#include "host/kit/input/input_injection_error.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// Extra atoms of focusing and resizing, interned once per connection.
struct X11InputAtoms {
  xcb_atom_t netRestackWindow = XCB_ATOM_NONE;
  xcb_atom_t netWorkarea = XCB_ATOM_NONE;
  xcb_atom_t netCurrentDesktop = XCB_ATOM_NONE;
  [[nodiscard]] static X11InputAtoms intern(xcb_connection_t* c);
};

// Each failure writes its "Input-Fokusprüfung: phase=..." line to `logger` (info) and is
// windowNotFocused. The caller holds the connection's lock.
//
// focusWindow asks the window manager to activate the client (_NET_ACTIVE_WINDOW, source
// indication 2, as a pager does) and to raise it (_NET_RESTACK_WINDOW). A window that takes
// no focus (WM_HINTS input False and no WM_TAKE_FOCUS) is refused at once.
[[nodiscard]] std::expected<void, host::InputInjectionError> focusClientWindow(
    X11Connection& connection, const X11InputAtoms& atoms,
    const host::CaptureWindowReference& window, host::HostLogging& logger);

// Whether the input focus `focus` is `client` or one of its descendants.
[[nodiscard]] bool focusIsWithin(xcb_connection_t* c, xcb_window_t focus, xcb_window_t client);

// Focus is verified when the client is viewable, _NET_ACTIVE_WINDOW names it and the input
// focus is the client or one of its descendants.
[[nodiscard]] std::expected<void, host::InputInjectionError> verifyClientWindowFocus(
    X11Connection& connection, const host::CaptureWindowReference& window,
    host::HostLogging& logger);

}  // namespace tw::platform::x11
