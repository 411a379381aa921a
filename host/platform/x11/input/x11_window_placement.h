// The per-event check of the selected window: a constant few requests, sent together and
// answered in one round trip, whatever else is open.
#pragma once

#include <xcb/xcb.h>

#include <expected>
#include <optional>

#include "host/kit/capture/window_reference.h"
#include "host/kit/input/input_injection_error.h"
#include "host/kit/input/native_input_injecting.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

struct X11WindowPlacement {
  host::WindowPlacement placement;    // the client window's area on the root window
  std::optional<xcb_window_t> focus;  // the input focus, when asked for
};

// The client window must still exist, belong to the listed process (its _NET_WM_PID, else
// the pid the X-Resource extension knows, the rule discovery lists it by) and be viewable
// and not hidden; its current root position and size are read in the same batch, and the
// input focus when `askFocus`. Gone or owned by another process: windowUnavailable; not
// shown: windowNotFocused. The caller holds the connection's lock.
[[nodiscard]] std::expected<X11WindowPlacement, host::InputInjectionError> placeClientWindow(
    X11Connection& connection, const host::CaptureWindowReference& window, bool askFocus);

}  // namespace tw::platform::x11
