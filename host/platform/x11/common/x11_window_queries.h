// Reading what the window manager and the clients say about a window. Each call is one or
// a few round trips; all of them return an empty result for a window that is gone.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/x11/common/x11_atoms.h"

namespace tw::platform::x11 {

[[nodiscard]] std::vector<std::uint32_t> readCardinals(xcb_connection_t* c, xcb_window_t window,
                                                       xcb_atom_t property, xcb_atom_t type,
                                                       std::uint32_t maxItems = 4096);
[[nodiscard]] std::vector<xcb_atom_t> readAtoms(xcb_connection_t* c, xcb_window_t window,
                                                xcb_atom_t property);
[[nodiscard]] std::vector<xcb_window_t> readWindows(xcb_connection_t* c, xcb_window_t window,
                                                    xcb_atom_t property);
// The raw bytes of an 8-bit property of `type` (XCB_ATOM_ANY for any); nullopt when absent.
[[nodiscard]] std::optional<std::string> readBytes(xcb_connection_t* c, xcb_window_t window,
                                                   xcb_atom_t property, xcb_atom_t type);

struct WmClass {
  std::string instance;
  std::string className;
};
[[nodiscard]] std::optional<WmClass> readWmClass(xcb_connection_t* c, xcb_window_t window);

// _NET_WM_NAME (UTF-8) when present, else WM_NAME (Latin-1, converted to UTF-8); empty
// when neither is set.
[[nodiscard]] std::string readTitle(xcb_connection_t* c, const X11Atoms& atoms,
                                    xcb_window_t window);

// _NET_WM_PID, else the owning client's pid from the X-Resource extension; nullopt when
// neither knows it.
[[nodiscard]] std::optional<pid_t> readPid(xcb_connection_t* c, const X11Atoms& atoms,
                                           xcb_window_t window);

// The top-level ancestor of a client window (the window manager's frame when it reparented
// the client; the client itself when not); nullopt when the window is gone.
[[nodiscard]] std::optional<xcb_window_t> topLevelAncestor(xcb_connection_t* c,
                                                           xcb_window_t window);

struct WindowGeometry {
  std::int32_t rootX = 0;  // of the client's top-left corner inside its border
  std::int32_t rootY = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t depth = 0;
};
[[nodiscard]] std::optional<WindowGeometry> readGeometry(xcb_connection_t* c, xcb_window_t root,
                                                         xcb_window_t window);

[[nodiscard]] bool isViewable(xcb_connection_t* c, xcb_window_t window);
// ICCCM WM_STATE: 0 withdrawn, 1 normal, 3 iconic; nullopt when absent.
[[nodiscard]] std::optional<std::uint32_t> readWmState(xcb_connection_t* c, const X11Atoms& atoms,
                                                       xcb_window_t window);

// The executable name of a process from /proc/PID/comm; empty when unreadable.
[[nodiscard]] std::string processName(pid_t pid);

// Latin-1 bytes as UTF-8.
[[nodiscard]] std::string latin1ToUTF8(const std::string& text);

}  // namespace tw::platform::x11
