#include "host/app/menu_bar_mode.h"

#include <QApplication>
#include <QMetaObject>
#include <thread>

#include "host/app/menu_bar_composition.h"
#include "host/app/single_instance.h"
#include "host/app/termination_signals.h"
#include "host/kit/product/host_product_model.h"
#include "host/platform/x11/permissions/x11_permission_probes.h"
#include "host/ui/network_choice_dialog.h"
#include "host/ui/tray_application.h"

namespace tw::app {

int runMenuBarMode(int argc, char** argv, HostEnvironment& environment) {
  QApplication application(argc, argv);
  const auto lock =
      SingleInstanceLock::acquire(SingleInstanceLock::defaultPath(environment.directories));
  if (!lock) {
    environment.logger->info("Tellwind Host läuft bereits");
    return 0;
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
  (void)ui::runTrayApplication(application, *model, &composition->publisher(), settingsOpener,
                               *environment.logger);
  composition->stop();
  composition->join();
  return 0;
}

}  // namespace tw::app
