/*
 * Prepares the Qt application and builds the menu-bar controller with tray detection, the user's
 * autostart entry and a worker-thread task runner, then launches it. When both socket parts are
 * given, a readable socket makes the controller show the host's window. After the event loop
 * returns, the notifier is dropped before the controller is terminated.
 */
#include "host/ui/tray_application.h"

#include <QSocketNotifier>
#include <memory>

#include "host/ui/login_item.h"
#include "host/ui/menu_bar_controller.h"
#include "host/ui/model_task_runner.h"
#include "host/ui/qt_translations.h"
#include "host/ui/tray_detection.h"
#include "host/ui/tray_icon.h"
#include "host/ui/ui_texts.h"

namespace tw::ui {

int runTrayApplication(QApplication& app, host::HostProductModeling& model,
                       host::HostDiscoveryPublishing* publisher,
                       host::HostSystemSettingsOpening& settingsOpener, host::HostLogging& logger,
                       TrayApplicationParts parts) {
  installGermanQtTranslations(app);
  QApplication::setApplicationDisplayName(QString::fromUtf8(texts::productName));
  QApplication::setWindowIcon(hostIcon());
  // Desktops match the host's window to its application-menu entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.morvik.tellwind.host"));
  // The tray or the host's window is the application: closing a window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  MenuBarControllerOptions options;
  // Combines the platform's XEmbed probe with the StatusNotifier check; an empty probe leaves only
  // the D-Bus check.
  options.trayWatch.isAvailable = trayDetector(std::move(parts.xembedTrayPresent));
  MenuBarController controller(
      model, publisher, settingsOpener, logger,
      std::make_unique<XdgAutostartEntry>(XdgAutostartEntry::forCurrentUser()),
      std::make_unique<WorkerThreadTaskRunner>(), std::move(options));
  controller.launch();

  std::unique_ptr<QSocketNotifier> showRequests;
  // The socket is watched only with an accept function, since nothing else takes the waiting
  // requests off a readable socket.
  if (parts.showRequestSocket >= 0 && parts.acceptShowRequests) {
    showRequests =
        std::make_unique<QSocketNotifier>(parts.showRequestSocket, QSocketNotifier::Read);
    QObject::connect(showRequests.get(), &QSocketNotifier::activated, showRequests.get(),
                     [&controller, accept = parts.acceptShowRequests] {
                       // One wake-up shows the window once, whether accept() reports one waiting
                       // request or three; 0 shows nothing.
                       if (accept() > 0) controller.showHostWindow();
                     });
  }
  const int code = QApplication::exec();
  // The notifier goes before terminate, so no show request can reach a controller that is shutting
  // down.
  showRequests.reset();
  controller.terminate();
  return code;
}

}  // namespace tw::ui
