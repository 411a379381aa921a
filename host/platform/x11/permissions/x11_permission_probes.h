// The host's two permissions as X11 sees them: what the display offers is what is granted.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_permission.h"
#include "host/kit/permissions/host_system_settings_opening.h"
#include "host/kit/permissions/native_permission_checking.h"

namespace tw::platform::x11 {

// Every isGranted opens its own short connection to the display, asks, and closes it, so
// nothing is cached and the probe is safe from any thread. X11 has no permission prompt:
// request() logs one line saying so and changes nothing.
class X11PermissionProbe : public host::NativePermissionChecking {
 public:
  // nullopt: the display named by $DISPLAY.
  X11PermissionProbe(host::HostPermission permission, std::shared_ptr<host::HostLogging> logger,
                     std::optional<std::string> displayName = std::nullopt);

  void request() const override;

 protected:
  [[nodiscard]] const std::optional<std::string>& displayName() const { return displayName_; }

 private:
  host::HostPermission permission_;
  std::shared_ptr<host::HostLogging> logger_;
  std::optional<std::string> displayName_;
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
