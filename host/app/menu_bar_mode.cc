#include "host/app/menu_bar_mode.h"

#include <QApplication>
#include <QMetaObject>
#include <thread>

#include "host/app/menu_bar_composition.h"
#include "host/app/show_window_request.h"
#include "host/app/single_instance.h"
#include "host/app/termination_signals.h"
#include "host/kit/product/host_product_model.h"
#include "host/platform/x11/permissions/x11_permission_probes.h"
#include "host/platform/x11/tray/x11_system_tray_probe.h"
#include "host/ui/network_choice_dialog.h"
#include "host/ui/tray_application.h"

namespace tw::app {

int runMenuBarMode(int argc, char** argv, HostEnvironment& environment) {
  QApplication application(argc, argv);
  const auto lock =
      SingleInstanceLock::acquire(SingleInstanceLock::defaultPath(environment.directories));
  const auto showWindowSocket = showWindowSocketPath(environment.directories);
  if (!lock) {
    // Choosing the host in the application menu again brings its window back.
    if (showWindowSocket) (void)askRunningHostToShowWindow(*showWindowSocket);
    environment.logger->info("Tellwind Host läuft bereits");
    return 0;
  }
  std::optional<ShowWindowListener> showWindowRequests;
  if (showWindowSocket) {
    auto listening = ShowWindowListener::listen(*showWindowSocket);
    if (listening) {
      showWindowRequests.emplace(std::move(*listening));
    } else {
      environment.logger->error("Ein weiterer Start kann das Fenster nicht zeigen: " +
                                listening.error());
    }
  }

  // Composed here once before the tray starts; the product model composes again whatever
  // is still missing at every refresh ("Status erneut prüfen").
  auto composition = std::make_shared<MenuBarComposition>(
      environment, [](const std::vector<std::string>& candidates) {
        return ui::chooseNetworkAddress(candidates);
      });
  (void)composition->compose();

  auto model = std::make_shared<host::HostProductModel>(
      environment.permissions, composition->stores().identity, composition->pairingCore(),
      composition->stores().trustedDevices, composition, environment.logger);
  std::thread([composition, application = &application] {
    if (!waitForTerminationSignal()) return;
    composition->stop();
    QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
  }).detach();

  platform::x11::X11HostSystemSettingsOpener settingsOpener;
  ui::TrayApplicationParts trayParts;
  if (std::shared_ptr<platform::x11::X11SystemTrayProbe> tray =
          platform::x11::X11SystemTrayProbe::open()) {
    trayParts.xembedTrayPresent = [tray] { return tray->managerPresent(); };
  }
  if (showWindowRequests) {
    trayParts.showRequestSocket = showWindowRequests->socket();
    trayParts.acceptShowRequests = [&showWindowRequests] {
      return showWindowRequests->acceptPending();
    };
  }
  (void)ui::runTrayApplication(application, *model, &composition->publisher(), settingsOpener,
                               *environment.logger, std::move(trayParts));
  composition->stop();
  composition->join();
  return 0;
}

}  // namespace tw::app
