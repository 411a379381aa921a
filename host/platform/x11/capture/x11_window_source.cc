/*
 * Lists the desktop's client windows and reads the properties discovery reports for each one.
 * currentWindows keeps one connection guarded by mutex_ and reopens it when it is absent or
 * broken, then holds the connection's own mutex while it walks _NET_CLIENT_LIST_STACKING. Each
 * client goes through readWindow, which also works on its own with any connection. The result is
 * wrapped with its top-level frame in an X11WindowReference that has no binding yet. A window that
 * vanishes during the walk is skipped, while a connection that breaks turns the whole result into
 * connectionFailed.
 */
#include "host/platform/x11/capture/x11_window_source.h"

#include <algorithm>

#include "host/platform/x11/capture/x11_window_reference.h"
#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {
namespace {

bool contains(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
  // XCB_ATOM_NONE never matches, so an unset atom field cannot count as present.
  return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

X11WindowSource::X11WindowSource(std::string displayName) : displayName_(std::move(displayName)) {}

std::optional<host::CaptureWindowProperties> X11WindowSource::readWindow(X11Connection& connection,
                                                                         xcb_window_t client) {
  xcb_connection_t* c = connection.get();
  const X11Atoms& atoms = connection.atoms();
  const auto geometry = readGeometry(c, connection.root(), client);
  // Geometry is read first, so a window closed in the meantime drops out here before the other
  // property reads.
  if (!geometry) return std::nullopt;
  host::CaptureWindowProperties p;
  const auto pid = readPid(c, atoms, client);
  const auto wmClass = readWmClass(c, client);
  p.identity.windowID = client;
  // This is 0 when no pid is known. bundleIdentifier takes the WM_CLASS class, the same string
  // X11ClientWindowBinding::isValid compares later.
  p.identity.processID = pid.value_or(0);
  p.identity.bundleIdentifier = wmClass ? wmClass->className : std::string{};
  p.applicationName = wmClass ? wmClass->className : std::string{};
  // Without a WM_CLASS class the name falls back to /proc/PID/comm, and it stays empty when
  // neither is available.
  if (p.applicationName.empty() && pid) p.applicationName = processName(*pid);
  p.windowTitle = readTitle(c, atoms, client);
  p.width = geometry->width;
  p.height = geometry->height;
  p.originX = geometry->rootX;
  p.originY = geometry->rootY;

  const auto states = readAtoms(c, client, atoms.netWmState);
  const auto types = readAtoms(c, client, atoms.netWmWindowType);
  p.isOnScreen = isViewable(c, client) && !contains(states, atoms.netWmStateHidden);
  // Layer 0 is the normal application layer; docks, desktops and kept-above windows are not.
  if (contains(types, atoms.netWmWindowTypeDesktop)) {
    // Desktop is tested first, so a desktop window that also names the dock type or carries the
    // above state still gets -1.
    p.windowLayer = -1;
  } else if (contains(types, atoms.netWmWindowTypeDock)) {
    p.windowLayer = 20;
  } else if (contains(states, atoms.netWmStateAbove)) {
    p.windowLayer = 3;
  } else {
    p.windowLayer = 0;
  }
  // The first type a client names is its preferred one; no type at all means normal.
  p.isRegularApplication = types.empty() || types.front() == atoms.netWmWindowTypeNormal ||
                           types.front() == atoms.netWmWindowTypeDialog;
  const auto opacity = readCardinals(c, client, atoms.netWmWindowOpacity, XCB_ATOM_CARDINAL, 1);
  // _NET_WM_WINDOW_OPACITY spans the full 32-bit range: 0xFFFFFFFF gives 1.0 and 0x80000000 gives
  // about 0.5, while an absent property means opaque.
  p.alpha = opacity.empty() ? 1.0 : static_cast<double>(opacity[0]) / 4294967295.0;
  return p;
}

std::expected<std::vector<host::CaptureWindowReferenceRef>, host::WindowSourceError>
X11WindowSource::currentWindows() {
  std::lock_guard lock(mutex_);
  if (!connection_ || connection_->broken()) {
    connection_.reset();
    auto opened = X11Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!opened) return std::unexpected(host::WindowSourceError::connectionFailed);
    connection_ = std::move(*opened);
  }
  // Taken after mutex_ and held for the whole walk, so no other user of this connection
  // interleaves requests with it.
  std::lock_guard connectionLock(connection_->mutex());
  xcb_connection_t* c = connection_->get();
  const auto clients =
      readWindows(c, connection_->root(), connection_->atoms().netClientListStacking);
  std::vector<host::CaptureWindowReferenceRef> windows;
  windows.reserve(clients.size());
  for (const xcb_window_t client : clients) {
    auto properties = readWindow(*connection_, client);
    if (!properties) continue;  // closed while we read the list
    // When the tree query gets no reply, the client itself stands in as its frame.
    const xcb_window_t frame = topLevelAncestor(c, client).value_or(client);
    windows.push_back(std::make_shared<X11WindowReference>(std::move(*properties), frame));
  }
  // After a break, failed reads look like closed windows, so the partial list is not returned.
  if (connection_->broken()) return std::unexpected(host::WindowSourceError::connectionFailed);
  return windows;
}

}  // namespace tw::platform::x11
