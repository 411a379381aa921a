/*
 * Finds the client window under a root point. It walks _NET_CLIENT_LIST_STACKING from its last
 * entry, the topmost, down to the first. Each client must pass isViewable and isOnNormalLayer, and
 * the point is then tested against the rectangle of its top-level ancestor, or of the client
 * itself when it has none. The first client that matches is returned. Every candidate costs
 * several server round trips, so the cost grows with the number of windows stacked above the hit.
 */
#include "host/platform/x11/input/x11_topmost_window.h"

#include <algorithm>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {
namespace {

bool contains(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
  // XCB_ATOM_NONE never counts as present, so an atom that was not interned cannot match a zero
  // entry in the list.
  return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

bool isOnNormalLayer(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t client) {
  const auto types = readAtoms(c, client, atoms.netWmWindowType);
  if (contains(types, atoms.netWmWindowTypeDock) || contains(types, atoms.netWmWindowTypeDesktop)) {
    return false;
  }
  const auto states = readAtoms(c, client, atoms.netWmState);
  return !contains(states, atoms.netWmStateAbove) && !contains(states, atoms.netWmStateBelow) &&
         !contains(states, atoms.netWmStateHidden);
}

// The frame's rectangle on the root window, border included.
bool frameContains(xcb_connection_t* c, xcb_window_t frame, std::int32_t x, std::int32_t y) {
  auto geometry = fetchReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, frame));
  if (!geometry) return false;
  const std::int32_t left = geometry->x;
  const std::int32_t top = geometry->y;
  // The right and bottom edges are exclusive. Example: a frame at x 100, width 200 and border 1
  // gives right 302, so x 301 hits and x 302 misses.
  const std::int32_t right = left + geometry->width + 2 * geometry->border_width;
  const std::int32_t bottom = top + geometry->height + 2 * geometry->border_width;
  return x >= left && x < right && y >= top && y < bottom;
}

}  // namespace

std::optional<xcb_window_t> topmostClientAt(X11Connection& connection, std::int32_t rootX,
                                            std::int32_t rootY) {
  xcb_connection_t* c = connection.get();
  const X11Atoms& atoms = connection.atoms();
  const auto stacking = readWindows(c, connection.root(), atoms.netClientListStacking);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const xcb_window_t client = *it;
    if (!isViewable(c, client) || !isOnNormalLayer(c, atoms, client)) continue;
    // With no ancestor found, the client's own geometry is tested instead.
    const xcb_window_t frame = topLevelAncestor(c, client).value_or(client);
    if (frameContains(c, frame, rootX, rootY)) return client;
  }
  return std::nullopt;
}

}  // namespace tw::platform::x11
