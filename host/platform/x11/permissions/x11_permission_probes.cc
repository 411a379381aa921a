#include "host/platform/x11/permissions/x11_permission_probes.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace tw::platform::x11 {
namespace {

struct ConnectionClose {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};

// nullptr when the display does not answer.
Connection connect(const std::optional<std::string>& displayName) {
  Connection connection(xcb_connect(displayName ? displayName->c_str() : nullptr, nullptr));
  if (!connection || xcb_connection_has_error(connection.get()) != 0) return nullptr;
  return connection;
}

bool offers(xcb_connection_t* connection, xcb_extension_t* extension) {
  const auto* data = xcb_get_extension_data(connection, extension);
  return data != nullptr && data->present != 0;
}

bool offersComposite02(xcb_connection_t* connection) {
  if (!offers(connection, &xcb_composite_id)) return false;
  const std::unique_ptr<xcb_composite_query_version_reply_t, ReplyFree> reply(
      xcb_composite_query_version_reply(connection, xcb_composite_query_version(connection, 0, 4),
                                        nullptr));
  if (!reply) return false;
  return reply->major_version > 0 || reply->minor_version >= 2;
}

}  // namespace

X11PermissionProbe::X11PermissionProbe(host::HostPermission permission,
                                       std::shared_ptr<host::HostLogging> logger,
                                       std::optional<std::string> displayName)
    : permission_(permission), logger_(std::move(logger)), displayName_(std::move(displayName)) {}

void X11PermissionProbe::request() const {
  logger_->info(std::string(host::logName(permission_)) +
                ": X11 kennt keine Berechtigungsabfrage; der Zugriff hängt allein von den "
                "Erweiterungen des X-Servers ab, es wird nichts geändert");
}

bool X11ScreenRecordingPermissionProbe::isGranted() const {
  const auto connection = connect(displayName());
  if (!connection) return false;
  return offersComposite02(connection.get()) && offers(connection.get(), &xcb_shm_id) &&
         offers(connection.get(), &xcb_damage_id);
}

bool X11AccessibilityPermissionProbe::isGranted() const {
  const auto connection = connect(displayName());
  if (!connection) return false;
  return offers(connection.get(), &xcb_test_id);
}

}  // namespace tw::platform::x11
