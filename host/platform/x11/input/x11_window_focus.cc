/*
 * Activates and raises a client window through EWMH client messages sent to the root window, and
 * later checks that it really holds the focus. focusClientWindow rechecks the binding, checks that
 * the window still exists and belongs to the listed pid, and turns away windows that refuse focus.
 * It then sends _NET_ACTIVE_WINDOW and _NET_RESTACK_WINDOW. verifyClientWindowFocus checks
 * visibility, _NET_ACTIVE_WINDOW and the server's input focus, walking up the tree with
 * focusIsWithin. Every failure passes through notFocused, which logs the phase name.
 */
#include "host/platform/x11/input/x11_window_focus.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {
namespace {

using Failure = std::unexpected<host::InputInjectionError>;

constexpr std::uint32_t kSourcePager = 2;  // EWMH source indication of a pager
constexpr std::uint32_t kStackAbove = 0;   // XCB_STACK_MODE_ABOVE
constexpr std::uint32_t kWmHintInput = 1;  // WM_HINTS flags: InputHint

// The phase string is the only thing that tells failures apart in the log, because every failure
// returns the same error.
Failure notFocused(host::HostLogging& logger, const char* phase) {
  logger.info(std::string("Input-Fokusprüfung: phase=") + phase);
  return Failure(host::InputInjectionError::windowNotFocused);
}

bool sendRootMessage(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                     std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  event.data.data32[2] = d2;
  // The message goes to the root window with the substructure redirect and notify masks, where the
  // window manager receives it. The checked request waits for the server's answer, so success
  // means only that the server accepted the event, not that the window manager acted on it.
  auto cookie = xcb_send_event_checked(
      c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  const bool ok = error == nullptr;
  std::free(error);
  return ok;
}

// WM_HINTS input False without WM_TAKE_FOCUS: the client never accepts the focus.
bool refusesFocus(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t client) {
  const auto hints = readCardinals(c, client, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 2);
  // hints[0] holds the flags and hints[1] the input field. A missing property, or a flags word
  // without the input bit, counts as accepting focus; only an explicit input False is examined
  // further.
  if (hints.size() < 2 || (hints[0] & kWmHintInput) == 0 || hints[1] != 0) return false;
  const auto protocols = readAtoms(c, client, atoms.wmProtocols);
  // The window refuses only when WM_TAKE_FOCUS is also absent from WM_PROTOCOLS.
  return std::find(protocols.begin(), protocols.end(), atoms.wmTakeFocus) == protocols.end();
}

}  // namespace

bool focusIsWithin(xcb_connection_t* c, xcb_window_t focus, xcb_window_t client) {
  // Bounded: a focus window is never nested deeper than a few levels below its client.
  for (int depth = 0; depth < 64 && focus != XCB_WINDOW_NONE; ++depth) {
    if (focus == client) return true;
    auto tree = fetchReply(c, xcb_query_tree_reply, xcb_query_tree(c, focus));
    // Reaching a window whose parent is the root means a top-level window was reached without
    // meeting the client, so the focus lies elsewhere. A failed query also gives false.
    if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return false;
    focus = tree->parent;
  }
  return false;
}

X11InputAtoms X11InputAtoms::intern(xcb_connection_t* c) {
  return {.netRestackWindow = internAtom(c, "_NET_RESTACK_WINDOW"),
          .netWorkarea = internAtom(c, "_NET_WORKAREA"),
          .netCurrentDesktop = internAtom(c, "_NET_CURRENT_DESKTOP")};
}

std::expected<void, host::InputInjectionError> focusClientWindow(
    X11Connection& connection, const X11InputAtoms& inputAtoms,
    const host::CaptureWindowReference& window, host::HostLogging& logger) {
  xcb_connection_t* c = connection.get();
  const X11Atoms& atoms = connection.atoms();
  const auto& identity = window.identity();
  const xcb_window_t client = identity.windowID;
  if (auto binding = window.binding(); binding && !binding->isValid(identity)) {
    return notFocused(logger, "bound_target_invalid");
  }
  // The window must still exist and belong to the process that was listed.
  if (!readGeometry(c, connection.root(), client)) return notFocused(logger, "resolve_target");
  // A processID of zero or below means the process is unknown, and the pid check is skipped.
  if (identity.processID > 0) {
    const auto pid = readPid(c, atoms, client);
    if (!pid || *pid != identity.processID) return notFocused(logger, "resolve_target");
  }
  if (refusesFocus(c, atoms, client)) return notFocused(logger, "activate_target");
  // The data words are the source indication (2, pager), the timestamp (current time) and the
  // requester's active window (none).
  const bool activated = sendRootMessage(c, connection.root(), client, atoms.netActiveWindow,
                                         kSourcePager, XCB_CURRENT_TIME, XCB_WINDOW_NONE);
  // When the restack atom is none, no restack message is sent and raised is false. The call then
  // fails even though the activation was already sent.
  const bool raised = inputAtoms.netRestackWindow != XCB_ATOM_NONE &&
                      sendRootMessage(c, connection.root(), client, inputAtoms.netRestackWindow,
                                      kSourcePager, XCB_WINDOW_NONE, kStackAbove);
  if (!activated || !raised) return notFocused(logger, "activate_target");
  return {};
}

std::expected<void, host::InputInjectionError> verifyClientWindowFocus(
    X11Connection& connection, const host::CaptureWindowReference& window,
    host::HostLogging& logger) {
  xcb_connection_t* c = connection.get();
  const X11Atoms& atoms = connection.atoms();
  const auto& identity = window.identity();
  const xcb_window_t client = identity.windowID;
  // A missing _NET_WM_STATE reads as an empty list, so the window counts as not hidden.
  const auto states = readAtoms(c, client, atoms.netWmState);
  const bool hidden =
      std::find(states.begin(), states.end(), atoms.netWmStateHidden) != states.end();
  if (!isViewable(c, client) || hidden) return notFocused(logger, "target_not_on_screen");
  const auto active = readWindows(c, connection.root(), atoms.netActiveWindow);
  // Only the first window of the _NET_ACTIVE_WINDOW property is compared.
  if (active.empty() || active.front() != client) {
    return notFocused(logger, "frontmost_application");
  }
  auto focus = fetchReply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
  if (!focus) return notFocused(logger, "focused_window_query");
  // The binding is checked again after the focus query, so a binding that became invalid during
  // the earlier checks still fails.
  if (auto binding = window.binding(); binding && !binding->isValid(identity)) {
    return notFocused(logger, "focused_window_identity");
  }
  if (!focusIsWithin(c, focus->focus, client)) {
    return notFocused(logger, "focused_window_mismatch");
  }
  return {};
}

}  // namespace tw::platform::x11
