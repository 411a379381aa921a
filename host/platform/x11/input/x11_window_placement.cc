/*
 * Checks the chosen client window on each event. It sends every request first: attributes,
 * geometry, translation of the origin to root coordinates and _NET_WM_STATE. When a pid is
 * expected, it adds _NET_WM_PID and an X-Resource client-id query, and when asked, the input
 * focus. It then collects the replies in the order they were sent. Only after all replies are in
 * does it decide. Missing basic replies or a pid mismatch give windowUnavailable, a window that is
 * not viewable or is hidden gives windowNotFocused, and otherwise the result carries the root
 * origin, the size and, if asked, the focus.
 */
#include "host/platform/x11/input/x11_window_placement.h"

#include <xcb/res.h>

#include <algorithm>

#include "host/platform/x11/common/x11_reply.h"

namespace tw::platform::x11 {
namespace {

using Failure = std::unexpected<host::InputInjectionError>;

// The largest positive int32 value, the type of processID. A property value above it cannot match
// and falls through to the X-Resource pid.
constexpr std::uint32_t kLargestPid = 0x7FFFFFFF;
// The limit is counted in 32-bit units, so at most 64 state atoms are read, and a hidden atom
// beyond them would not be seen.
constexpr std::uint32_t kStateAtomLimit = 64;

std::optional<std::uint32_t> cardinal(const xcb_get_property_reply_t* reply) {
  // The value length is in bytes, so fewer than 4 means there is no complete 32-bit CARDINAL.
  if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
    return std::nullopt;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
}

std::optional<std::uint32_t> localPid(const xcb_res_query_client_ids_reply_t* reply) {
  if (reply == nullptr) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    // The first id entry that carries the local-pid mask and exactly one value supplies the pid.
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) == 1) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<X11WindowPlacement, host::InputInjectionError> placeClientWindow(
    X11Connection& connection, const host::CaptureWindowReference& window, bool askFocus) {
  xcb_connection_t* c = connection.get();
  const X11Atoms& atoms = connection.atoms();
  const xcb_window_t client = window.identity().windowID;
  const std::int32_t expectedPid = window.identity().processID;
  // Everything is asked before any answer is read: one round trip.
  const auto attributesCookie = xcb_get_window_attributes(c, client);
  const auto geometryCookie = xcb_get_geometry(c, client);
  // Translating (0, 0) gives the root position of the client's own origin, inside any frame.
  const auto positionCookie = xcb_translate_coordinates(c, client, connection.root(), 0, 0);
  const auto stateCookie =
      xcb_get_property(c, 0, client, atoms.netWmState, XCB_ATOM_ATOM, 0, kStateAtomLimit);
  std::optional<xcb_get_property_cookie_t> pidCookie;
  std::optional<xcb_res_query_client_ids_cookie_t> resCookie;
  if (expectedPid > 0) {
    pidCookie = xcb_get_property(c, 0, client, atoms.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
    const xcb_res_client_id_spec_t spec{client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    resCookie = xcb_res_query_client_ids(c, 1, &spec);
  }
  std::optional<xcb_get_input_focus_cookie_t> focusCookie;
  if (askFocus) focusCookie = xcb_get_input_focus(c);

  // Every cookie is claimed before any early return, so no reply is left waiting on the
  // connection.
  auto attributes = fetchReply(c, xcb_get_window_attributes_reply, attributesCookie);
  auto geometry = fetchReply(c, xcb_get_geometry_reply, geometryCookie);
  auto position = fetchReply(c, xcb_translate_coordinates_reply, positionCookie);
  auto state = fetchReply(c, xcb_get_property_reply, stateCookie);
  XcbReply<xcb_get_property_reply_t> pidProperty;
  XcbReply<xcb_res_query_client_ids_reply_t> resPid;
  if (pidCookie) pidProperty = fetchReply(c, xcb_get_property_reply, *pidCookie);
  if (resCookie) resPid = fetchReply(c, xcb_res_query_client_ids_reply, *resCookie);
  XcbReply<xcb_get_input_focus_reply_t> focus;
  if (focusCookie) focus = fetchReply(c, xcb_get_input_focus_reply, *focusCookie);

  if (!attributes || !geometry || !position) {
    return Failure(host::InputInjectionError::windowUnavailable);
  }
  if (expectedPid > 0) {
    auto pid = cardinal(pidProperty.get());
    // Example: _NET_WM_PID missing or 0 falls back to the pid X-Resource reports; if both are
    // missing, the window is unavailable.
    if (!pid || *pid == 0 || *pid > kLargestPid) pid = localPid(resPid.get());
    // The cast is exact here because expectedPid is positive.
    if (!pid || *pid != static_cast<std::uint32_t>(expectedPid)) {
      return Failure(host::InputInjectionError::windowUnavailable);
    }
  }
  bool hidden = false;
  if (state && state->format == 32) {
    const auto* begin = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
    // The byte length divided by 4 gives the number of atoms.
    const auto* end = begin + xcb_get_property_value_length(state.get()) / 4;
    hidden = std::find(begin, end, atoms.netWmStateHidden) != end;
  }
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || hidden) {
    return Failure(host::InputInjectionError::windowNotFocused);
  }
  // The width and height come from the client's geometry and exclude its border and any frame.
  X11WindowPlacement result{
      .placement = {.originX = static_cast<double>(position->dst_x),
                    .originY = static_cast<double>(position->dst_y),
                    .width = static_cast<double>(geometry->width),
                    .height = static_cast<double>(geometry->height)},
  };
  if (focus) result.focus = focus->focus;
  return result;
}

}  // namespace tw::platform::x11
