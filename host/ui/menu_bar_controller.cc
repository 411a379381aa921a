/*
 * Drives the tray menu and everything it opens: the status line, permissions, pairing, devices,
 * launch at login, refresh and quit. Model calls run as tasks on runner_, away from the user
 * interface thread. Their results come back queued to context_, which bounds the lifetime of every
 * connection and callback here. Most answers end in rebuildMenu, which builds a fresh menu from
 * the model's status, gives it to the tray icon and mirrors it in the host window. launch must run
 * once before anything shows. terminate runs once, at quit or in the destructor; it stops polling,
 * closes the pairing window and stops publishing.
 */
#include "host/ui/menu_bar_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <utility>

#include "host/ui/pairing_qr_image.h"
#include "host/ui/status_text.h"
#include "host/ui/tray_icon.h"
#include "host/ui/ui_texts.h"

namespace tw::ui {
namespace {

// The texts constants are UTF-8 C strings, while model strings arrive as std::string.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }
QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

void MenuBarController::MenuDeleter::operator()(QMenu* menu) const {
  // The menu being replaced may be the one whose item is being handled right now.
  if (menu != nullptr) menu->deleteLater();
}

MenuBarController::MenuBarController(host::HostProductModeling& model,
                                     host::HostDiscoveryPublishing* publisher,
                                     host::HostSystemSettingsOpening& settingsOpener,
                                     host::HostLogging& logger,
                                     std::unique_ptr<LoginItemManaging> loginItem,
                                     std::unique_ptr<ModelTaskRunning> runner,
                                     MenuBarControllerOptions options)
    : model_(model),
      publisher_(publisher),
      settingsOpener_(settingsOpener),
      logger_(logger),
      loginItem_(std::move(loginItem)),
      options_(std::move(options)),
      context_(std::make_unique<QObject>()),
      runner_(std::move(runner)) {}

MenuBarController::~MenuBarController() {
  // Runs first, so the pairing window closes and publishing stops while every member still exists.
  terminate();
  // Tasks already posted still run (the pairing cancel among them); the results they queue
  // for this thread die with the context.
  runner_.reset();
  // A session begun while quitting, or whose window was still on its way here, is cancelled now.
  if (pairingSessionOpen_) model_.cancelPairing();
  // Deleting the context drops queued results and the poll timer, its child, and cuts every lambda
  // tied to it. After that, nothing calls back into this half-destroyed controller.
  context_.reset();
  // QPointer reads null for dialogs that are already gone, and deleting null does nothing.
  for (const QPointer<QWidget>& dialog : openDialogs_) delete dialog.data();
  delete activePairingWindow_.data();
  window_.reset();
  tray_.reset();
  // The menu is released and deleted at once instead of through MenuDeleter's deleteLater, since
  // no event loop may follow.
  delete menu_.release();
}

template <typename Result>
void MenuBarController::runModelTask(std::function<Result()> work,
                                     std::function<void(Result)> done) {
  // The runner is destroyed before the context, so the context is alive whenever a task ends.
  QObject* context = context_.get();
  runner_->post([work = std::move(work), done = std::move(done), context] {
    // work runs on the runner's thread. Holding the result in a shared_ptr lets the copyable
    // queued lambda hand it to done by move.
    auto result = std::make_shared<Result>(work());
    // A queued call to context, which lives on the user interface thread, makes done run there on
    // a later turn of the event loop.
    QMetaObject::invokeMethod(
        context, [done, result] { done(std::move(*result)); }, Qt::QueuedConnection);
  });
}

void MenuBarController::launch() {
  // Guards against a second window, a second timer and a second aboutToQuit hook.
  if (launched_) return;
  launched_ = true;
  if (QCoreApplication* application = QCoreApplication::instance()) {
    QObject::connect(application, &QCoreApplication::aboutToQuit, context_.get(),
                     [this] { terminate(); });
  }
  window_ = std::make_unique<HostWindow>([this] { hostWindowClosed(); });
  rebuildMenu();
  // With no tray present and settlePolls at zero or below, the window stands in immediately.
  // Otherwise the tray gets settlePolls polls to appear. For example, with 3 polls the window
  // opens at the third poll without a tray.
  if (options_.trayWatch.isAvailable()) {
    showTrayIcon();
  } else if (options_.trayWatch.settlePolls <= 0) {
    standInForTheTray();
  }
  trayPoll_ = new QTimer(context_.get());
  trayPoll_->setInterval(options_.trayWatch.pollInterval);
  QObject::connect(trayPoll_, &QTimer::timeout, context_.get(), [this] { pollForTray(); });
  trayPoll_->start();
  // Until refresh returns, the menu shows the model's current status.
  runModelTask<host::HostProductStatus>(
      [&model = model_] { return model.refresh(); },
      [this](host::HostProductStatus status) { finishLaunch(status); });
}

void MenuBarController::finishLaunch(const host::HostProductStatus& status) {
  // The menu is rebuilt even after quit, but publishing and the setup alert start only when the
  // controller is still running.
  rebuildMenu();
  if (terminated_) return;
  if (publisher_ != nullptr) publisher_->start();
  if (status.isSetupRequired()) showPermissions();
}

void MenuBarController::terminate() {
  if (terminated_) return;
  terminated_ = true;
  if (trayPoll_ != nullptr) trayPoll_->stop();
  // Closing the window always ends the pairing session, at quit as well.
  if (activePairingWindow_) activePairingWindow_->close();
  // The publisher is optional and is only started after launch.
  if (launched_ && publisher_ != nullptr) publisher_->stop();
}

void MenuBarController::pollForTray() {
  ++trayPolls_;
  const bool available = options_.trayWatch.isAvailable();
  if (available && !tray_) {
    // The window, if it is up, stays: the user closes it when the icon is enough.
    showTrayIcon();
  } else if (!available && tray_) {
    tray_.reset();
    standInForTheTray();
  } else if (!available && !windowStandsIn_ && trayPolls_ >= options_.trayWatch.settlePolls) {
    standInForTheTray();
  }
}

void MenuBarController::standInForTheTray() {
  windowStandsIn_ = true;
  logger_.error(texts::noTrayLog);
  showHostWindow();
}

void MenuBarController::showHostWindow() {
  if (terminated_ || !window_) return;
  window_->present();
}

void MenuBarController::hostWindowClosed() {
  // The explanation is shown once per run, and not while quitting.
  if (windowCloseExplained_ || terminated_) return;
  windowCloseExplained_ = true;
  auto* dialog = new AlertDialog({AlertStyle::informational,
                                  text(texts::windowClosedMessage),
                                  text(texts::windowClosedInformative),
                                  {QStringLiteral("OK")}});
  dialog->setObjectName(QStringLiteral("windowClosedAlert"));
  present(dialog, [](AlertDialog&) {});
}

void MenuBarController::showTrayIcon() {
  QIcon icon = hostIcon();
  // A missing host icon is logged and replaced by a style icon, so the tray still shows something.
  if (icon.isNull()) {
    logger_.error(texts::trayIconMissingLog);
    icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  }
  tray_ = std::make_unique<QSystemTrayIcon>(icon);
  tray_->setToolTip(text(texts::productName));
  if (menu_) tray_->setContextMenu(menu_.get());
  // A left click opens the menu too, as a status item in a menu bar does.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, context_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Trigger is a plain click on the icon.
                     if (reason == QSystemTrayIcon::Trigger && menu_) menu_->popup(QCursor::pos());
                   });
  tray_->show();
}

void MenuBarController::rebuildMenu() {
  // A new menu each time; assigning it to menu_ below hands the old one to MenuDeleter.
  std::unique_ptr<QMenu, MenuDeleter> menu(new QMenu);
  menu->setObjectName(QStringLiteral("trayMenu"));
  QObject* context = context_.get();
  // Each item's slot is tied to context, so it dies with the controller.
  auto add = [&](const char* title, auto&& action) {
    QAction* item = menu->addAction(text(title));
    QObject::connect(item, &QAction::triggered, context, std::forward<decltype(action)>(action));
    return item;
  };

  // The first action is a disabled status entry, which the host window shows as its status line.
  menu->addAction(statusText(model_.status()))->setEnabled(false);
  menu->addSeparator();
  add(texts::menuPermissions, [this] { showPermissions(); });
  add(texts::menuPairing, [this] { startPairing(); });
  add(texts::menuDevices, [this] { showDevices(); });
  menu->addSeparator();
  QAction* login = add(texts::menuLaunchAtLogin, [this] { toggleLaunchAtLogin(); });
  login->setCheckable(true);
  // The check state is read from the entry itself on each rebuild, so it always matches the file.
  login->setChecked(loginItem_->isEnabled());
  add(texts::menuRefresh, [this] { refresh(); })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  add(texts::menuQuit, [this] { quit(); })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  // The tray and the window switch to the new menu before the old one is scheduled for deletion.
  if (tray_) tray_->setContextMenu(menu.get());
  if (window_) window_->mirror(menu->actions());
  menu_ = std::move(menu);
}

void MenuBarController::showPermissions() {
  auto* dialog = new AlertDialog({AlertStyle::informational,
                                  text(texts::setupMessage),
                                  text(texts::setupInformativePrefix) + statusText(model_.status()),
                                  {text(texts::setupAllowScreenRecording),
                                   text(texts::setupAllowAccessibility), text(texts::setupLater)}});
  dialog->setObjectName(QStringLiteral("setupAlert"));
  present(dialog, [this](AlertDialog& answer) {
    // Indices follow the spec's button order. Button 2 (later) and -1 (closed) only rebuild.
    switch (answer.chosenButton()) {
      case 0:
        requestPermission(host::HostPermission::screenRecording);
        return;
      case 1:
        requestPermission(host::HostPermission::accessibility);
        return;
      default:
        rebuildMenu();
    }
  });
}

void MenuBarController::requestPermission(host::HostPermission permission) {
  runModelTask<bool>(
      [&model = model_, permission] {
        // The request blocks on the runner's thread; the bool result exists only because
        // runModelTask needs a value.
        model.request(permission);
        return true;
      },
      [this, permission](bool) {
        // Whether a settings page exists is the platform's affair; the request stands either way.
        static_cast<void>(settingsOpener_.open(permission));
        rebuildMenu();
      });
}

void MenuBarController::startPairing() {
  // While the window is up (or about to come up) a second session must not start: it would end
  // the first one, whose code the window still shows.
  if (activePairingWindow_) {
    activePairingWindow_->raise();
    activePairingWindow_->activateWindow();
    return;
  }
  // pairingStarting_ covers the gap before the window exists, so repeated clicks begin one
  // session.
  if (pairingStarting_) return;
  pairingStarting_ = true;
  using Result = std::expected<host::PairingPresentation, host::HostPairingCoreError>;
  runModelTask<Result>(
      [this] {
        Result result = model_.beginPairing();
        // This flag tells the destructor that a session is still open and must be cancelled.
        if (result) pairingSessionOpen_ = true;
        return result;
      },
      [this](Result result) {
        pairingStarting_ = false;
        if (!result) {
          // A host that failed names its cause (no private address, a store it cannot read),
          // not merely the pairing core that such a host lacks.
          const host::HostProductStatus status = model_.status();
          // For example, a failed host shows its own failure message; otherwise the pairing error
          // is described.
          showErrorAlert(status.isFailed() ? text(status.failureMessage())
                                           : text(host::describe(result.error())));
          rebuildMenu();
          return;
        }
        if (terminated_) {
          // Quit came first: nobody will see the code.
          cancelPairingSession([] {});
          return;
        }
        showPairingWindow(std::move(*result));
      });
}

void MenuBarController::showPairingWindow(host::PairingPresentation presentation) {
  auto* window = new PairingWindow(
      presentation.expiresAt, renderPairingQRImage(presentation.qrPayload),
      [this] { copyPairingCode(); }, [this] { closePairingWindow(); });
  // The payload is kept only so copyPairingCode can put it on the clipboard.
  activePairingPayload_ = std::move(presentation.qrPayload);
  activePairingWindow_ = window;
  QObject::connect(window, &QDialog::finished, context_.get(), [this, window] {
    // finished fires on every close. The comparison ignores a window that was already replaced.
    if (window == activePairingWindow_) pairingWindowWillClose();
  });
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centres the window on the primary screen's available area.
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
  window->show();
  window->raise();
  window->activateWindow();
  rebuildMenu();
}

void MenuBarController::pairingWindowWillClose() {
  PairingWindow* window = activePairingWindow_;
  // The window is hidden and forgotten at once but deleted later, since this runs inside its own
  // finished signal. The menu is rebuilt only after the model has cancelled the session.
  window->hide();
  activePairingPayload_.reset();
  activePairingWindow_ = nullptr;
  window->deleteLater();
  cancelPairingSession([this] { rebuildMenu(); });
}

void MenuBarController::cancelPairingSession(std::function<void()> done) {
  runModelTask<bool>(
      [this] {
        model_.cancelPairing();
        pairingSessionOpen_ = false;
        return true;
      },
      [done = std::move(done)](bool) { done(); });
}

void MenuBarController::copyPairingCode() {
  // The window shows the copy result, so both the payload and the window must still exist.
  if (!activePairingPayload_ || !activePairingWindow_) return;
  const QString code = text(*activePairingPayload_);
  bool copied = false;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    // Clearing first means the read-back below reflects this setText, not older text that happens
    // to match.
    clipboard->clear();
    clipboard->setText(code);
    // Reading back is the only way Qt tells whether the clipboard took the text.
    copied = clipboard->text() == code;
  }
  activePairingWindow_->statusLabel()->setText(
      text(copied ? texts::pairingCopied : texts::pairingCopyFailed));
}

void MenuBarController::closePairingWindow() {
  if (activePairingWindow_) activePairingWindow_->close();
}

void MenuBarController::showDevices() {
  using Result = std::expected<std::vector<host::TrustedDevice>, host::PairingOperationError>;
  runModelTask<Result>([&model = model_] { return model.trustedDevices(); },
                       [this](Result result) {
                         if (!result) {
                           showErrorAlert(text(host::describe(result.error())));
                           rebuildMenu();
                           return;
                         }
                         presentDevices(std::move(*result));
                       });
}

void MenuBarController::presentDevices(std::vector<host::TrustedDevice> devices) {
  // With no devices, a plain alert with a single OK button is shown.
  if (devices.empty()) {
    auto* dialog = new AlertDialog({AlertStyle::informational,
                                    text(texts::devicesMessage),
                                    text(texts::devicesNone),
                                    {QStringLiteral("OK")}});
    dialog->setObjectName(QStringLiteral("devicesEmptyAlert"));
    present(dialog, [this](AlertDialog&) { rebuildMenu(); });
    return;
  }
  auto* list = new QComboBox;
  list->setObjectName(QStringLiteral("devicesList"));
  list->setFixedSize(320, 26);
  for (const host::TrustedDevice& device : devices) {
    QString title = text(device.name);
    // A revoked device stays in the list, marked by the suffix, so it can still be renamed.
    if (device.revokedAt) title += text(texts::devicesRevokedSuffix);
    list->addItem(title);
  }
  auto* dialog = new AlertDialog(
      {AlertStyle::informational,
       text(texts::devicesMessage),
       text(texts::devicesChoose),
       {text(texts::devicesRename), text(texts::devicesRevoke), text(texts::devicesClose)}},
      list);
  dialog->setObjectName(QStringLiteral("devicesAlert"));
  // Combo box rows and devices share one order, so the selected index picks the device. list stays
  // valid here because the dialog, its parent, is deleted only after onAnswer.
  present(dialog, [this, list, devices = std::move(devices)](AlertDialog& answer) {
    const int selected = list->currentIndex();
    // currentIndex is -1 when nothing is selected.
    if (selected < 0 || selected >= static_cast<int>(devices.size())) {
      rebuildMenu();
      return;
    }
    const host::TrustedDevice& device = devices[static_cast<std::size_t>(selected)];
    if (answer.chosenButton() == 0) {
      renameDevice(device);
    } else if (answer.chosenButton() == 1 && !device.revokedAt) {
      revokeDevice(device);
    } else {
      rebuildMenu();
    }
  });
}

void MenuBarController::renameDevice(const host::TrustedDevice& device) {
  auto* field = new QLineEdit(text(device.name));
  field->setObjectName(QStringLiteral("deviceNameField"));
  field->setFixedSize(320, 24);
  auto* dialog = new AlertDialog({AlertStyle::informational,
                                  text(texts::renameMessage),
                                  text(texts::renameInformative),
                                  {text(texts::renameSave), text(texts::cancel)}},
                                 field);
  dialog->setObjectName(QStringLiteral("renameAlert"));
  // field, the dialog's child, lives until the deleteLater that follows onAnswer.
  present(dialog, [this, field, id = device.id](AlertDialog& answer) {
    if (answer.chosenButton() != 0) {
      rebuildMenu();
      return;
    }
    // White space and line breaks at either end are typing noise, never part of the name; what
    // is left, even nothing, goes to the store, which refuses an empty or over-long name.
    std::string name = field->text().trimmed().toStdString();
    using Result = std::expected<void, host::PairingOperationError>;
    runModelTask<Result>(
        [&model = model_, id, name = std::move(name)] { return model.renameDevice(id, name); },
        [this](Result result) {
          if (!result) {
            showErrorAlert(text(host::describe(result.error())));
            rebuildMenu();
            return;
          }
          // On success the list reopens with fresh data from the store.
          showDevices();
        });
  });
}

void MenuBarController::revokeDevice(const host::TrustedDevice& device) {
  auto* dialog = new AlertDialog({AlertStyle::warning,
                                  text(device.name) + text(texts::revokeMessageSuffix),
                                  text(texts::revokeInformative),
                                  {text(texts::revokeConfirm), text(texts::cancel)}});
  dialog->setObjectName(QStringLiteral("revokeAlert"));
  present(dialog, [this, id = device.id](AlertDialog& answer) {
    if (answer.chosenButton() != 0) {
      rebuildMenu();
      return;
    }
    using Result = std::expected<void, host::PairingOperationError>;
    runModelTask<Result>([&model = model_, id] { return model.revokeDevice(id); },
                         [this](Result result) {
                           if (!result) {
                             showErrorAlert(text(host::describe(result.error())));
                             rebuildMenu();
                             return;
                           }
                           // On success the list reopens, showing the device as revoked.
                           showDevices();
                         });
  });
}

void MenuBarController::toggleLaunchAtLogin() {
  // Runs synchronously on the user interface thread. The current state of the entry decides
  // whether to disable or enable.
  const auto changed = loginItem_->isEnabled() ? loginItem_->disable() : loginItem_->enable();
  if (!changed) {
    showErrorAlert(text(texts::launchAtLoginFailedPrefix) + changed.error().description());
  }
  // The menu is rebuilt on failure as well, so the check mark shows the file's real state.
  rebuildMenu();
}

void MenuBarController::refresh() {
  runModelTask<host::HostProductStatus>([&model = model_] { return model.refresh(); },
                                        [this](const host::HostProductStatus&) { rebuildMenu(); });
}

// Quitting is left to the injected callback. Teardown follows through aboutToQuit or the
// destructor.
void MenuBarController::quit() { options_.requestQuit(); }

void MenuBarController::showErrorAlert(const QString& description) {
  auto* dialog = new AlertDialog(
      {AlertStyle::critical, text(texts::errorMessage), description, {QStringLiteral("OK")}});
  dialog->setObjectName(QStringLiteral("errorAlert"));
  present(dialog, [](AlertDialog&) {});
}

void MenuBarController::present(AlertDialog* dialog, std::function<void(AlertDialog&)> onAnswer) {
  // Pointers to dialogs already deleted are pruned, so the list does not grow with every alert.
  std::erase_if(openDialogs_, [](const QPointer<QWidget>& open) { return open.isNull(); });
  openDialogs_.emplace_back(dialog);
  // finished can be emitted again for the same dialog; the shared flag keeps onAnswer to the first
  // emission.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QDialog::finished, context_.get(),
                   [dialog, answered, onAnswer = std::move(onAnswer)] {
                     if (*answered) return;
                     *answered = true;
                     // Hiding first lets a follow-up dialog from onAnswer appear alone.
                     // deleteLater is used because this runs inside the dialog's own signal.
                     dialog->hide();
                     onAnswer(*dialog);
                     dialog->deleteLater();
                   });
  // AlertDialog made itself application-modal, so show() blocks the other windows without blocking
  // this call.
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace tw::ui
