// The tray half of the menu-bar mode: what start-up calls once its composition stands.
#pragma once

#include <QApplication>
#include <functional>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_system_settings_opening.h"
#include "host/kit/product/host_discovery_publishing.h"
#include "host/kit/product/host_product_modeling.h"

namespace tw::ui {

// What the platform and start-up add to the tray.
struct TrayApplicationParts {
  // Whether an XEmbed tray manager runs now; empty where the display cannot be asked.
  std::function<bool()> xembedTrayPresent;
  // A listening socket that becomes readable when another start asks for the host's window,
  // or -1 for none; `acceptShowRequests` then takes every waiting request and returns how many
  // to honour.
  int showRequestSocket = -1;
  std::function<int()> acceptShowRequests;
};

// Prepares the application (German Qt texts, the host's icon, no quitting when the last window
// closes), launches a MenuBarController with the current user's autostart entry, its own worker
// thread for the model and the tray detection, shows the host's window for every request on
// the socket, runs the event loop and, once it returns, terminates the controller (the
// publisher is stopped, an open pairing is cancelled, pending model work finishes). Returns the
// event loop's exit code. Call it on the thread that created `app`. To end it from elsewhere (a
// signal task): QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection).
int runTrayApplication(QApplication& app, host::HostProductModeling& model,
                       host::HostDiscoveryPublishing* publisher,
                       host::HostSystemSettingsOpening& settingsOpener, host::HostLogging& logger,
                       TrayApplicationParts parts = {});

}  // namespace tw::ui
