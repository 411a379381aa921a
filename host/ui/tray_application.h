// The tray half of the menu-bar mode: what start-up calls once its composition stands.
#pragma once

#include <QApplication>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_system_settings_opening.h"
#include "host/kit/product/host_discovery_publishing.h"
#include "host/kit/product/host_product_modeling.h"

namespace tw::ui {

// Prepares the application (German Qt texts, the host's icon, no quitting when the last window
// closes), launches a MenuBarController with the current user's autostart entry and its own
// worker thread for the model, runs the event loop and, once it returns, terminates the
// controller (the publisher is stopped, an open pairing is cancelled, pending model work
// finishes). Returns the event loop's exit code. Call it on the thread that created `app`.
// To end it from elsewhere (a signal task): QMetaObject::invokeMethod(&app,
// &QCoreApplication::quit, Qt::QueuedConnection).
int runTrayApplication(QApplication& app, host::HostProductModeling& model,
                       host::HostDiscoveryPublishing* publisher,
                       host::HostSystemSettingsOpening& settingsOpener, host::HostLogging& logger);

}  // namespace tw::ui
