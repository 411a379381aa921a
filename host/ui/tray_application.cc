#include "host/ui/tray_application.h"

#include "host/ui/login_item.h"
#include "host/ui/menu_bar_controller.h"
#include "host/ui/model_task_runner.h"
#include "host/ui/qt_translations.h"
#include "host/ui/tray_icon.h"
#include "host/ui/ui_texts.h"

namespace tw::ui {

int runTrayApplication(QApplication& app, host::HostProductModeling& model,
                       host::HostDiscoveryPublishing* publisher,
                       host::HostSystemSettingsOpening& settingsOpener, host::HostLogging& logger) {
  installGermanQtTranslations(app);
  QApplication::setApplicationDisplayName(QString::fromUtf8(texts::productName));
  QApplication::setWindowIcon(hostIcon());
  // The tray is the application: closing the pairing window or an alert must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  MenuBarController controller(
      model, publisher, settingsOpener, logger,
      std::make_unique<XdgAutostartEntry>(XdgAutostartEntry::forCurrentUser()),
      std::make_unique<WorkerThreadTaskRunner>());
  controller.launch();
  const int code = QApplication::exec();
  controller.terminate();
  return code;
}

}  // namespace tw::ui
