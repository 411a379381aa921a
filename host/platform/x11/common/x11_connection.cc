/*
 * Opens and closes X connections and interns the atom set each connection carries. open connects,
 * picks the screen the display name selects, and interns every X11Atoms field in one batch before
 * handing the connection out. Any failure along the way yields connectionFailed and releases the
 * xcb connection. Once wrapped, the connection is closed by the destructor, so it lives as long as
 * its last shared owner. internAtom and sync are single round trips, for callers that need an atom
 * outside the batch or a barrier after earlier requests.
 */
#include "host/platform/x11/common/x11_connection.h"

#include <cstring>
#include <utility>

#include "host/platform/x11/common/x11_reply.h"

namespace tw::platform::x11 {

bool X11Atoms::intern(xcb_connection_t* c) {
  struct Entry {
    xcb_atom_t* target;
    const char* name;
  };
  const Entry entries[] = {
      {&utf8String, "UTF8_STRING"},
      {&netSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
      {&netClientList, "_NET_CLIENT_LIST"},
      {&netClientListStacking, "_NET_CLIENT_LIST_STACKING"},
      {&netActiveWindow, "_NET_ACTIVE_WINDOW"},
      {&netCloseWindow, "_NET_CLOSE_WINDOW"},
      {&netMoveResizeWindow, "_NET_MOVERESIZE_WINDOW"},
      {&netFrameExtents, "_NET_FRAME_EXTENTS"},
      {&netWmName, "_NET_WM_NAME"},
      {&netWmPid, "_NET_WM_PID"},
      {&netWmWindowOpacity, "_NET_WM_WINDOW_OPACITY"},
      {&netWmWindowType, "_NET_WM_WINDOW_TYPE"},
      {&netWmWindowTypeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {&netWmWindowTypeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
      {&netWmWindowTypeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
      {&netWmWindowTypeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
      {&netWmState, "_NET_WM_STATE"},
      {&netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
      {&netWmStateAbove, "_NET_WM_STATE_ABOVE"},
      {&netWmStateBelow, "_NET_WM_STATE_BELOW"},
      {&netWmStateFullscreen, "_NET_WM_STATE_FULLSCREEN"},
      {&wmState, "WM_STATE"},
      {&wmChangeState, "WM_CHANGE_STATE"},
      {&wmProtocols, "WM_PROTOCOLS"},
      {&wmDeleteWindow, "WM_DELETE_WINDOW"},
      {&wmTakeFocus, "WM_TAKE_FOCUS"},
  };
  // All requests first, then all replies: one round trip instead of one per atom.
  xcb_intern_atom_cookie_t cookies[std::size(entries)];
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    // only_if_exists is 0, so the server creates a missing name and a successful reply always
    // carries a real atom.
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(entries[i].name)),
                                 entries[i].name);
  }
  bool ok = true;
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    auto reply = fetchReply(c, xcb_intern_atom_reply, cookies[i]);
    if (!reply) {
      ok = false;
      // The loop goes on so that every pending reply is still collected, and the field that got no
      // reply keeps its 0.
      continue;
    }
    *entries[i].target = reply->atom;
  }
  return ok;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  auto reply =
      fetchReply(c, xcb_intern_atom_reply,
                 xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::expected<std::shared_ptr<X11Connection>, X11Error> X11Connection::open(
    const char* displayName) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(displayName, &screenNumber);
  if (!c) return std::unexpected(X11Error::connectionFailed);
  // xcb reports a failed connect through this flag, and the connection object must still be
  // disconnected to be freed.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::unexpected(X11Error::connectionFailed);
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps the roots iterator to the screen the display name chose, e.g. screen 1 for ":0.1"; a
  // number beyond the setup's screens leaves rem at 0.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || !it.data) {
    xcb_disconnect(c);
    return std::unexpected(X11Error::connectionFailed);
  }
  // Plain new is needed because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<X11Connection> connection(new X11Connection(c, it.data));
  // Returning the error drops the only owner, so the destructor disconnects.
  if (!connection->atoms_.intern(c)) return std::unexpected(X11Error::connectionFailed);
  return connection;
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

bool X11Connection::sync() {
  // GetInputFocus is a cheap request that has a reply. The server handles one client's requests in
  // order, so its reply means every earlier request was processed.
  auto reply = fetchReply(connection_, xcb_get_input_focus_reply, xcb_get_input_focus(connection_));
  return reply != nullptr;
}

}  // namespace tw::platform::x11
