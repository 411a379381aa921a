// The displays of an X screen for the viewport sizer: RandR monitors, each with the part of
// the window manager's work area that lies on it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/kit/input/display_scale_viewport_sizer.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// X11 sizes windows in device pixels and has no backing scale per display, so every
// display's scale is 1: the tablet's viewport pixels map one to one onto window pixels.
// The visible area is the monitor's rectangle intersected with _NET_WORKAREA of the
// current desktop (the whole monitor when the two do not meet or no work area is set).
// Without RandR monitors the screen is one display. nullopt when the display cannot be
// reached. Keeps one connection of its own, used under its lock.
class X11DisplayListing final : public host::DisplayListing {
 public:
  explicit X11DisplayListing(std::string displayName = {});
  [[nodiscard]] std::optional<std::vector<host::DisplayDescription>> activeDisplays() override;

 private:
  std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<X11Connection> connection_;
};

}  // namespace tw::platform::x11
