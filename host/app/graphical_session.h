// Whether the menu-bar application can show itself at all, decided before any Qt object
// exists: Qt ends the process with a core dump when it finds no display.
#pragma once

#include <functional>
#include <string_view>

namespace tw::app {

// Reads one environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// True when DISPLAY or WAYLAND_DISPLAY names a display, or QT_QPA_PLATFORM explicitly
// chooses a Qt platform that needs none ("offscreen", "minimal").
[[nodiscard]] bool hasGraphicalSession(const EnvironmentLookup& lookup);

// The line the menu-bar mode ends with when there is no graphical session.
inline constexpr std::string_view kNoGraphicalSessionMessage =
    "Die Menüleisten-App braucht eine grafische Sitzung (DISPLAY oder WAYLAND_DISPLAY). "
    "Ohne Bildschirm: tellwind-host --live-video-config DATEI";

}  // namespace tw::app
