// The host's whole user interface: the tray icon and its menu, the host's own window with the
// menu's content where no tray is shown, the pairing window, the paired devices and every alert.
// It talks only to the product model, the settings opener, the launch at login entry and, if
// there is one, the discovery publisher.
#pragma once

#include <QCoreApplication>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/host_logging.h"
#include "host/kit/pairing/trusted_device.h"
#include "host/kit/permissions/host_permission.h"
#include "host/kit/permissions/host_system_settings_opening.h"
#include "host/kit/product/host_discovery_publishing.h"
#include "host/kit/product/host_product_modeling.h"
#include "host/ui/alert_dialog.h"
#include "host/ui/host_window.h"
#include "host/ui/login_item.h"
#include "host/ui/model_task_runner.h"
#include "host/ui/pairing_window.h"

namespace tw::ui {

// Whether a tray is shown is asked at launch and then every poll for as long as the host runs:
// a tray that comes later (at login the panel often starts after the programs it autostarts)
// gets the icon, and one that goes away leaves the host's window in its place. A tray still
// missing after `settlePolls` polls brings the window up.
struct TrayWatchPolicy {
  std::function<bool()> isAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  std::chrono::milliseconds pollInterval{1000};
  int settlePolls = 2;
};

struct MenuBarControllerOptions {
  TrayWatchPolicy trayWatch;
  // Ends the event loop; the quit item calls it.
  std::function<void()> requestQuit = [] { QCoreApplication::quit(); };
};

// Lives on the user interface thread and is used only there. The model's operations run on the
// task runner, one at a time; their results come back to this thread as queued calls, so no
// widget is touched from another thread and the interface stays responsive while a pairing
// session starts or a store answers. Every alert and the pairing window are application-modal
// but do not block: each answer is handled when its window finishes.
class MenuBarController {
 public:
  // model, settingsOpener and logger must outlive the controller; publisher may be null.
  MenuBarController(host::HostProductModeling& model, host::HostDiscoveryPublishing* publisher,
                    host::HostSystemSettingsOpening& settingsOpener, host::HostLogging& logger,
                    std::unique_ptr<LoginItemManaging> loginItem,
                    std::unique_ptr<ModelTaskRunning> runner,
                    MenuBarControllerOptions options = {});
  // Terminates if that has not happened yet, then finishes every posted model task (a pairing
  // window still open is cancelled) before the widgets go.
  ~MenuBarController();
  MenuBarController(const MenuBarController&) = delete;
  MenuBarController& operator=(const MenuBarController&) = delete;

  // Application did finish launching: the tray icon (or the watch for a tray, with the host's
  // window when none comes), refresh, the menu, the publisher, and the setup alert when a
  // permission is missing. Also stops the publisher when the application is about to quit.
  void launch();
  // Application will terminate: closes an open pairing window (which cancels the pairing) and
  // stops the publisher. Runs once; later calls do nothing.
  void terminate();

  // The menu's and the windows' actions.
  void showPermissions();
  void startPairing();
  void showDevices();
  void toggleLaunchAtLogin();
  void refresh();
  void quit();
  void copyPairingCode();
  void closePairingWindow();
  // Shows the host's window in front, with or without a tray (a second start asks for it).
  void showHostWindow();

  // What is on screen now, for the composition and for tests.
  [[nodiscard]] QMenu* menu() const { return menu_.get(); }
  [[nodiscard]] QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  [[nodiscard]] HostWindow* hostWindow() const { return window_.get(); }
  [[nodiscard]] PairingWindow* activePairingWindow() const { return activePairingWindow_; }
  [[nodiscard]] const std::optional<std::string>& activePairingPayload() const {
    return activePairingPayload_;
  }

 private:
  struct MenuDeleter {
    void operator()(QMenu* menu) const;
  };

  void rebuildMenu();
  void pollForTray();
  void showTrayIcon();
  void standInForTheTray();
  void hostWindowClosed();
  void finishLaunch(const host::HostProductStatus& status);

  void showPairingWindow(host::PairingPresentation presentation);
  void pairingWindowWillClose();
  void cancelPairingSession(std::function<void()> done);
  void presentDevices(std::vector<host::TrustedDevice> devices);
  void renameDevice(const host::TrustedDevice& device);
  void revokeDevice(const host::TrustedDevice& device);
  void requestPermission(host::HostPermission permission);

  void showErrorAlert(const QString& description);
  // Shows `dialog` and runs `onAnswer` when it finishes; the dialog is deleted afterwards.
  void present(AlertDialog* dialog, std::function<void(AlertDialog&)> onAnswer);
  // Runs `work` on the task runner and `done` with its result back on this thread; `done` is
  // dropped when the controller is gone by then.
  template <typename Result>
  void runModelTask(std::function<Result()> work, std::function<void(Result)> done);

  host::HostProductModeling& model_;
  host::HostDiscoveryPublishing* publisher_;
  host::HostSystemSettingsOpening& settingsOpener_;
  host::HostLogging& logger_;
  std::unique_ptr<LoginItemManaging> loginItem_;
  MenuBarControllerOptions options_;

  // Receiver of every queued result and signal connection: deleting it drops what is pending.
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu, MenuDeleter> menu_;
  std::unique_ptr<HostWindow> window_;
  QTimer* trayPoll_ = nullptr;  // owned by context_
  int trayPolls_ = 0;
  bool windowStandsIn_ = false;  // the settle time passed without a tray
  bool windowCloseExplained_ = false;
  std::vector<QPointer<QWidget>> openDialogs_;

  std::optional<std::string> activePairingPayload_;
  QPointer<PairingWindow> activePairingWindow_;
  bool pairingStarting_ = false;
  // A session the model began and nobody has cancelled yet. Touched only by model tasks and, once
  // the runner is gone, by the destructor, which cancels a session whose window never came up.
  bool pairingSessionOpen_ = false;
  bool launched_ = false;
  bool terminated_ = false;

  std::unique_ptr<ModelTaskRunning> runner_;  // reset first on destruction
};

}  // namespace tw::ui
