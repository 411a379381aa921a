// Binds listed windows to their X client windows, so that input and resize can check they
// still act on the very window that was listed.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/kit/capture/window_discovery.h"
#include "host/kit/permissions/native_permission_checking.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// A binding to one client window. isValid asks the server afresh: the same window, the
// same pid and WM_CLASS class, still listed by the window manager and not minimised.
class X11ClientWindowBinding final : public host::WindowBinding {
 public:
  X11ClientWindowBinding(host::NativeWindowIdentity identity,
                         std::shared_ptr<X11Connection> connection)
      : identity_(std::move(identity)), connection_(std::move(connection)) {}
  [[nodiscard]] const host::NativeWindowIdentity& identity() const override { return identity_; }
  [[nodiscard]] bool isValid(const host::NativeWindowIdentity& identity) const override;
  [[nodiscard]] xcb_window_t clientWindow() const { return identity_.windowID; }

 private:
  host::NativeWindowIdentity identity_;
  std::shared_ptr<X11Connection> connection_;
};

// Binds nothing while the input permission (the accessibility probe) is not granted, as the
// platform may then not act on windows at all.
class X11WindowBinder final : public host::WindowBindingProviding {
 public:
  explicit X11WindowBinder(std::shared_ptr<const host::NativePermissionChecking> accessibility,
                           std::string displayName = {});
  [[nodiscard]] host::WindowBindingMap bindAvailableWindows(
      std::span<const host::CaptureWindowReferenceRef> windows) override;

 private:
  std::shared_ptr<const host::NativePermissionChecking> accessibility_;
  std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<X11Connection> connection_;
};

}  // namespace tw::platform::x11
