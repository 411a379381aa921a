/*
 * Binds discovered windows to live X client windows and checks them again on demand.
 * X11WindowBinder opens or reopens one shared connection under its own lock. It then makes an
 * X11ClientWindowBinding for each listed window and keeps only those whose isValid check passes
 * straight away. Every binding holds that same connection, so a binding keeps working after the
 * binder replaces a broken one. isValid takes the connection's own mutex because the binder and
 * all its bindings share it.
 */
#include "host/platform/x11/capture/x11_window_binder.h"

#include <algorithm>

#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {

bool X11ClientWindowBinding::isValid(const host::NativeWindowIdentity& identity) const {
  // Compared before any round trip, so a binding asked about another identity returns false
  // without touching the server.
  if (identity != identity_) return false;
  std::lock_guard lock(connection_->mutex());
  if (connection_->broken()) return false;
  xcb_connection_t* c = connection_->get();
  const X11Atoms& atoms = connection_->atoms();
  const auto clients = readWindows(c, connection_->root(), atoms.netClientList);
  if (std::find(clients.begin(), clients.end(), identity.windowID) == clients.end()) return false;
  const auto pid = readPid(c, atoms, identity.windowID);
  const auto wmClass = readWmClass(c, identity.windowID);
  // A window whose pid neither _NET_WM_PID nor X-Resource reports never validates, even when it
  // was listed with processID 0.
  if (!pid || *pid != identity.processID || !wmClass ||
      wmClass->className != identity.bundleIdentifier) {
    return false;
  }
  const auto states = readAtoms(c, identity.windowID, atoms.netWmState);
  const bool hidden =
      std::find(states.begin(), states.end(), atoms.netWmStateHidden) != states.end();
  const auto wmState = readWmState(c, atoms, identity.windowID);
  // An absent WM_STATE counts as normal (1), and 3 is iconic, so a window minimised through either
  // _NET_WM_STATE_HIDDEN or WM_STATE is rejected.
  return !hidden && wmState.value_or(1) != 3;
}

X11WindowBinder::X11WindowBinder(
    std::shared_ptr<const host::NativePermissionChecking> accessibility, std::string displayName)
    : accessibility_(std::move(accessibility)), displayName_(std::move(displayName)) {}

host::WindowBindingMap X11WindowBinder::bindAvailableWindows(
    std::span<const host::CaptureWindowReferenceRef> windows) {
  host::WindowBindingMap bindings;
  if (!accessibility_ || !accessibility_->isGranted()) return bindings;
  std::shared_ptr<X11Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (!connection_ || connection_->broken()) {
      auto opened = X11Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
      if (!opened) return bindings;
      connection_ = std::move(*opened);
    }
    // The shared pointer is copied so that the round trips below run after mutex_ is released.
    connection = connection_;
  }
  for (const auto& window : windows) {
    if (!window) continue;
    auto binding = std::make_shared<X11ClientWindowBinding>(window->identity(), connection);
    // Each X window has exactly one client window: a binding is kept when it checks out now.
    if (binding->isValid(window->identity())) bindings.emplace(window->identity(), binding);
  }
  return bindings;
}

}  // namespace tw::platform::x11
