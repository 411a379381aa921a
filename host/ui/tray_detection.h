// Whether the desktop shows tray icons: an XEmbed tray manager (asked through the platform's
// probe), or a StatusNotifierItem watcher on the session bus with a host registered, which is
// when Qt's tray icon goes over D-Bus.
#pragma once

#include <QDBusConnection>
#include <functional>

namespace tw::ui {

// Asks org.kde.StatusNotifierWatcher for IsStatusNotifierHostRegistered; false without a
// watcher, without a session bus, or when no answer comes within a quarter second. Never
// starts a watcher through D-Bus activation.
[[nodiscard]] bool statusNotifierHostRegistered();
// The same on the given bus.
[[nodiscard]] bool statusNotifierHostRegistered(QDBusConnection& bus);

// Either kind of tray; `xembedManagerPresent` may be empty (no X display).
[[nodiscard]] std::function<bool()> trayDetector(std::function<bool()> xembedManagerPresent);

}  // namespace tw::ui
