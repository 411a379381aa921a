// The desktop's windows as the window manager lists them (_NET_CLIENT_LIST_STACKING).
#pragma once

#include <memory>
#include <mutex>

#include "host/kit/capture/window_discovery.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// Keeps one connection for discovery, used under its lock; a broken connection is replaced
// at the next call, and while no display answers every call fails with connectionFailed.
class X11WindowSource final : public host::WindowDiscoverySourcing {
 public:
  explicit X11WindowSource(std::string displayName = {});

  [[nodiscard]] std::expected<std::vector<host::CaptureWindowReferenceRef>, host::WindowSourceError>
  currentWindows() override;

  // The properties of one client window as discovery reads them; nullopt when it is gone.
  [[nodiscard]] static std::optional<host::CaptureWindowProperties> readWindow(
      X11Connection& connection, xcb_window_t client);

 private:
  std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<X11Connection> connection_;
};

}  // namespace tw::platform::x11
