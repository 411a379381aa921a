// The host's two permissions as X11 sees them: what the display offers is what is granted.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_permission.h"
#include "host/kit/permissions/host_system_settings_opening.h"
#include "host/kit/permissions/native_permission_checking.h"

namespace tw::platform::x11 {

// The probe keeps one connection to the display for all its questions (input asks before
// every event): it is opened on first use and replaced once it broke, so a display that
// went away answers "not granted" and one that came back is asked afresh. Safe from any
// thread. X11 has no permission prompt: request() logs one line saying so and changes
// nothing.
class X11PermissionProbe : public host::NativePermissionChecking {
 public:
  // nullopt: the display named by $DISPLAY.
  X11PermissionProbe(host::HostPermission permission, std::shared_ptr<host::HostLogging> logger,
                     std::optional<std::string> displayName = std::nullopt);
  ~X11PermissionProbe() override;
  X11PermissionProbe(const X11PermissionProbe&) = delete;
  X11PermissionProbe& operator=(const X11PermissionProbe&) = delete;

  void request() const override;

 protected:
  // Runs `ask` on the live connection under the probe's lock; false when the display does
  // not answer.
  template <typename Ask>
  bool withConnection(Ask&& ask) const {
    std::lock_guard lock(mutex_);
    xcb_connection_t* c = liveConnection();
    return c != nullptr && ask(c);
  }

 private:
  xcb_connection_t* liveConnection() const;

  host::HostPermission permission_;
  std::shared_ptr<host::HostLogging> logger_;
  std::optional<std::string> displayName_;
  mutable std::mutex mutex_;
  mutable xcb_connection_t* connection_ = nullptr;
};

// Granted when the display answers and offers Composite 0.2 or later, MIT-SHM and DAMAGE.
class X11ScreenRecordingPermissionProbe final : public X11PermissionProbe {
 public:
  explicit X11ScreenRecordingPermissionProbe(std::shared_ptr<host::HostLogging> logger,
                                             std::optional<std::string> displayName = std::nullopt)
      : X11PermissionProbe(host::HostPermission::screenRecording, std::move(logger),
                           std::move(displayName)) {}
  [[nodiscard]] bool isGranted() const override;
};

// Granted when the display answers and offers XTEST.
class X11AccessibilityPermissionProbe final : public X11PermissionProbe {
 public:
  explicit X11AccessibilityPermissionProbe(std::shared_ptr<host::HostLogging> logger,
                                           std::optional<std::string> displayName = std::nullopt)
      : X11PermissionProbe(host::HostPermission::accessibility, std::move(logger),
                           std::move(displayName)) {}
  [[nodiscard]] bool isGranted() const override;
};

// X11 has no privacy settings page. Kept behind the interface so that a desktop portal
// backend can open one later.
class X11HostSystemSettingsOpener final : public host::HostSystemSettingsOpening {
 public:
  [[nodiscard]] bool open(host::HostPermission) override { return false; }
};

}  // namespace tw::platform::x11
