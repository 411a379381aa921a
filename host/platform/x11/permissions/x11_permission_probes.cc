/*
 * Checks whether the X server grants screen recording or input injection by looking at which
 * extensions the display offers. Each probe keeps one connection. withConnection takes the probe's
 * mutex and asks liveConnection to reuse or reopen that connection, then runs the subclass's
 * extension checks on it. The connection is the only mutable state: liveConnection replaces it and
 * the destructor closes it. request never connects; it only logs.
 */
#include "host/platform/x11/permissions/x11_permission_probes.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace tw::platform::x11 {
namespace {

// libxcb allocates reply structs with malloc and leaves them to the caller, so unique_ptr frees
// them with std::free.
struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};

bool offers(xcb_connection_t* connection, xcb_extension_t* extension) {
  // libxcb caches this answer per connection, so after the first call repeated checks cost no
  // round trip. A null result and present == 0 both count as not offered.
  const auto* data = xcb_get_extension_data(connection, extension);
  return data != nullptr && data->present != 0;
}

bool offersComposite02(xcb_connection_t* connection) {
  if (!offers(connection, &xcb_composite_id)) return false;
  // Sends client version 0.4 and receives the version the server will speak. For example, 0.4
  // gives minor 4 ≥ 2 and passes, while 0.1 fails.
  const std::unique_ptr<xcb_composite_query_version_reply_t, ReplyFree> reply(
      xcb_composite_query_version_reply(connection, xcb_composite_query_version(connection, 0, 4),
                                        nullptr));
  // A null reply means the request failed or the connection broke; both read as not granted.
  if (!reply) return false;
  return reply->major_version > 0 || reply->minor_version >= 2;
}

}  // namespace

X11PermissionProbe::X11PermissionProbe(host::HostPermission permission,
                                       std::shared_ptr<host::HostLogging> logger,
                                       std::optional<std::string> displayName)
    : permission_(permission), logger_(std::move(logger)), displayName_(std::move(displayName)) {}

X11PermissionProbe::~X11PermissionProbe() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

// The caller must hold mutex_, as withConnection does. The method is const but swaps the mutable
// connection_.
xcb_connection_t* X11PermissionProbe::liveConnection() const {
  if (connection_ != nullptr) {
    // Reading what the server sent (nothing is expected) notices a closed connection.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    if (xcb_connection_has_error(connection_) == 0) return connection_;
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }
  // A null display name makes xcb_connect use $DISPLAY.
  xcb_connection_t* c = xcb_connect(displayName_ ? displayName_->c_str() : nullptr, nullptr);
  // xcb_connect returns an object even when it fails, and that object must still be disconnected.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  connection_ = c;
  return connection_;
}

void X11PermissionProbe::request() const {
  logger_->info(std::string(host::logName(permission_)) +
                ": X11 kennt keine Berechtigungsabfrage; der Zugriff hängt allein von den "
                "Erweiterungen des X-Servers ab, es wird nichts geändert");
}

bool X11ScreenRecordingPermissionProbe::isGranted() const {
  return withConnection([](xcb_connection_t* c) {
    // All three extensions are required. The && stops at the first one missing, so an old
    // Composite costs no further lookups.
    return offersComposite02(c) && offers(c, &xcb_shm_id) && offers(c, &xcb_damage_id);
  });
}

bool X11AccessibilityPermissionProbe::isGranted() const {
  return withConnection([](xcb_connection_t* c) { return offers(c, &xcb_test_id); });
}

}  // namespace tw::platform::x11
