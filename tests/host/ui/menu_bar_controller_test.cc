/*
 * Drives MenuBarController through real Qt widgets: the menu built from the product status, the
 * setup, pairing, device, rename, revoke and error dialogs, the launch-at-login toggle, and the
 * host window shown when the tray watch reports no system tray. The fixture wires the controller
 * to fakes that append to one shared CallJournal, so tests assert on the order and count of model
 * and publisher calls. Each user action is followed by settle() so queued events and dialog
 * results are handled before anything is checked. Dialogs are found as visible windows by object
 * name, and TearDown checks that none is left once the controller is destroyed.
 */
#include "host/ui/menu_bar_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "host/ui/pairing_qr_image.h"
#include "tests/host/ui/fake_tray_collaborators.h"
#include "tests/host/ui/qt_test_environment.h"

namespace tw::ui {
namespace {

using host::HostProductStatus;
using host::TrustedDevice;
using test::settle;
using test::visibleWindowAs;

// A fixed pairing payload, compared verbatim against the clipboard and against what is decoded
// from the QR image.
constexpr const char* kPayload =
    "tellwind://pair/AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5";

// Separators become "---" so a menu's whole layout compares as one vector.
std::vector<QString> itemTexts(const QMenu& menu) {
  std::vector<QString> texts;
  for (const QAction* action : menu.actions()) {
    texts.push_back(action->isSeparator() ? QStringLiteral("---") : action->text());
  }
  return texts;
}

// Matching is exact, including the ellipsis character in item texts; null means no such item, and
// callers assert on it.
QAction* item(const QMenu& menu, const char* text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == QString::fromUtf8(text)) return action;
  }
  return nullptr;
}

// Only the first button with that text is clicked; settle() then lets the dialog's result handler
// run before the caller checks anything.
void click(AlertDialog& dialog, const char* buttonText) {
  for (int index = 0; index < dialog.buttonCount(); ++index) {
    if (dialog.button(index)->text() == QString::fromUtf8(buttonText)) {
      QTest::mouseClick(dialog.button(index), Qt::LeftButton);
      settle();
      return;
    }
  }
  // A missing button is recorded as a failure without aborting, so the rest of the test still
  // runs.
  ADD_FAILURE() << "no button " << buttonText;
}

std::vector<QString> buttonTexts(const AlertDialog& dialog) {
  std::vector<QString> texts;
  for (int index = 0; index < dialog.buttonCount(); ++index) {
    texts.push_back(dialog.button(index)->text());
  }
  return texts;
}

// Literals go through fromUtf8 so umlauts and the ellipsis compare equal to the widget texts.
std::vector<QString> qstrings(std::initializer_list<const char*> texts) {
  std::vector<QString> out;
  for (const char* t : texts) out.push_back(QString::fromUtf8(t));
  return out;
}

// Only revokedAt differs between the two kinds of device; a revoked one gets HostDate{3600}, and
// every other field is the same for both.
TrustedDevice device(std::string id, std::string name, bool revoked) {
  TrustedDevice d{std::move(id), std::move(name), host::HostDate{}, {}};
  if (revoked) d.revokedAt = host::HostDate{3600};
  return d;
}

class MenuBarControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The autostart entry lives under the temporary directory, so toggling it never touches the
    // real user configuration.
    ASSERT_TRUE(config_.isValid());
    autostartPath_ = config_.path() + QStringLiteral("/autostart/com.morvik.tellwind.host.desktop");
  }

  void TearDown() override {
    // The controller goes first and settle() then runs the deferred deletions of its windows, so
    // the count below sees only windows that outlived it.
    controller_.reset();
    settle();
    // Every window the controller opened went with it.
    EXPECT_EQ(test::visibleWindowCount(), 0);
  }

  // The default tray watch always reports a tray; requestQuit only records "quit", so quitting
  // ends no process.
  MenuBarController& make(TrayWatchPolicy trayWatch = {[] { return true; }}) {
    MenuBarControllerOptions options;
    options.trayWatch = std::move(trayWatch);
    options.requestQuit = [this] { journal_.record("quit"); };
    // A new controller each call, given the fakes, an entry on the temporary path and an
    // InlineTaskRunner.
    controller_ = std::make_unique<MenuBarController>(
        model_, &publisher_, opener_, logger_,
        std::make_unique<XdgAutostartEntry>(autostartPath_,
                                            QStringLiteral("/usr/bin/tellwind-host")),
        std::make_unique<test::InlineTaskRunner>(), std::move(options));
    return *controller_;
  }

  MenuBarController& launched(HostProductStatus status = HostProductStatus::ready()) {
    // The status is set before construction, so the refresh that launch performs already returns
    // it.
    model_.refreshedStatus = std::move(status);
    MenuBarController& controller = make();
    controller.launch();
    // settle() lets work queued by launch, such as the setup alert, show up before the test looks.
    settle();
    return controller;
  }

  QMenu& menu() { return *controller_->menu(); }

  void trigger(const char* text) {
    QAction* action = item(menu(), text);
    // A missing item aborts the test here instead of dereferencing null.
    ASSERT_NE(action, nullptr) << text;
    action->trigger();
    settle();
  }

  AlertDialog* alert(const char* objectName) {
    // Returns null when no visible window has that object name, which tests use to check that a
    // dialog is gone.
    return visibleWindowAs<AlertDialog>(QString::fromUtf8(objectName));
  }

  // The journal is declared before the fakes that hold it, and controller_ is declared last, so it
  // is destroyed before the fakes it refers to.
  test::CallJournal journal_;
  test::FakeProductModel model_{journal_};
  test::FakeSettingsOpener opener_{journal_};
  test::FakePublisher publisher_{journal_};
  test::RecordingLogger logger_;
  QTemporaryDir config_;
  QString autostartPath_;
  std::unique_ptr<MenuBarController> controller_;
};

TEST_F(MenuBarControllerTest, MenuShowsTheStatusAndTheItemsInOrder) {
  const struct {
    HostProductStatus status;
    const char* firstLine;
  } cases[] = {
      {HostProductStatus::setupRequired(), "Einrichtung erforderlich"},
      {HostProductStatus::ready(), "Bereit"},
      {HostProductStatus::pairing(), "Pairing aktiv"},
      {HostProductStatus::connected(), "Verbunden"},
      {HostProductStatus::failed("Der sichere Pairing-Core ist in diesem Build nicht verfügbar."),
       "Fehler: Der sichere Pairing-Core ist in diesem Build nicht verfügbar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstLine);
    // Every round launches its own controller; the end of the round destroys it so no window
    // carries over.
    launched(c.status);
    EXPECT_EQ(itemTexts(menu()),
              qstrings({c.firstLine, "---", "Berechtigungen einrichten …", "iPad koppeln …",
                        "Gekoppelte Geräte …", "---", "Beim Anmelden starten",
                        "Status erneut prüfen", "morvik Tellwind Host beenden"}));
    // Index 0 is the status line and indices 1 and 5 are separators; the remaining six are the
    // real items.
    const QList<QAction*> actions = menu().actions();
    // The status line is for reading only, so it stays disabled.
    EXPECT_FALSE(actions[0]->isEnabled());
    // Every real item stays enabled for every status, the failed one included.
    for (int index : {2, 3, 4, 6, 7, 8}) EXPECT_TRUE(actions[index]->isEnabled()) << index;
    EXPECT_TRUE(actions[6]->isCheckable());
    // The temporary directory holds no entry at launch, so the launch-at-login item starts
    // unchecked.
    EXPECT_FALSE(actions[6]->isChecked());
    EXPECT_EQ(actions[7]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(actions[8]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(controller_->trayIcon()->toolTip(), QStringLiteral("morvik Tellwind Host"));
    EXPECT_EQ(controller_->trayIcon()->contextMenu(), controller_->menu());
    EXPECT_FALSE(controller_->trayIcon()->icon().isNull());
    // Only a missing permission brings the setup alert at launch.
    AlertDialog* setup = alert("setupAlert");
    // The setup alert at launch tracks isSetupRequired exactly: it is shown for setupRequired and
    // for no other status.
    EXPECT_EQ(setup != nullptr, c.status.isSetupRequired());
    if (setup != nullptr) click(*setup, "Später");
    controller_.reset();
    settle();
  }
}

TEST_F(MenuBarControllerTest, LaunchRefreshesThenStartsThePublisherAndTerminationStopsItOnce) {
  MenuBarController& controller = launched();
  // Launch refreshes the status before starting the publisher, and nothing else reaches the
  // journal.
  EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"refresh", "publisher start"}));
  controller.terminate();
  // A second terminate must not stop the publisher again, and neither may the destruction that
  // follows.
  controller.terminate();
  controller_.reset();
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"refresh", "publisher start", "publisher stop"}));
}

TEST_F(MenuBarControllerTest, SetupAlertRequestsAndOpensTheChosenPermissionOnly) {
  const struct {
    const char* button;
    // The exact journal calls one button causes: request the permission, refresh, then open its
    // settings; "Später" causes none.
    std::vector<std::string> calls;
  } cases[] = {
      {"Bildschirmaufnahme erlauben",
       {"request screenRecording", "refresh", "open screenRecording"}},
      {"Bedienungshilfen erlauben", {"request accessibility", "refresh", "open accessibility"}},
      {"Später", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    launched(HostProductStatus::setupRequired());
    AlertDialog* setup = alert("setupAlert");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->messageLabel()->text(), QStringLiteral("morvik Tellwind Host einrichten"));
    EXPECT_EQ(setup->informativeLabel()->text(),
              QString::fromUtf8(
                  "morvik Tellwind Host benötigt Bildschirmaufnahme für einzelne Fenster und "
                  "Bedienungshilfen für Maus und Tastatur.\n\nAktueller Status: Einrichtung "
                  "erforderlich"));
    EXPECT_EQ(buttonTexts(*setup),
              qstrings({"Bildschirmaufnahme erlauben", "Bedienungshilfen erlauben", "Später"}));
    // Remembering the size excludes the refresh and publisher start from launch, so only the
    // click's calls are compared.
    const std::size_t before = journal_.entries().size();
    // The refresh triggered by a permission request now returns ready, which the rebuilt menu must
    // show.
    model_.refreshedStatus = HostProductStatus::ready();
    click(*setup, c.button);
    const std::vector<std::string> all = journal_.entries();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.calls);
    // The menu is rebuilt afterwards, showing what the request's refresh found.
    EXPECT_EQ(menu().actions()[0]->text(),
              QString::fromUtf8(c.calls.empty() ? "Einrichtung erforderlich" : "Bereit"));
    controller_.reset();
    settle();
  }
}

TEST_F(MenuBarControllerTest, PairingWindowShowsTheCodeAndClosingCancelsExactlyOnceAfterwards) {
  // A fixed expiry keeps the status label text deterministic.
  const auto expiresAt = host::HostDate::fromUnixSeconds(1'797'138'300);
  model_.pairingResult = host::PairingPresentation{kPayload, expiresAt};
  launched();
  bool windowGoneDuringCancel = false;
  // The fake runs this hook inside cancelPairing; it records whether the controller had already
  // dropped its window when the cancel ran.
  model_.onCancelPairing = [&] {
    windowGoneDuringCancel = controller_->activePairingWindow() == nullptr;
  };

  trigger("iPad koppeln …");
  PairingWindow* window = controller_->activePairingWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isModal());
  EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("iPad koppeln"));
  // The window and the QR view are fixed in size, so both are checked exactly.
  EXPECT_EQ(window->size(), QSize(420, 500));
  // 2026-12-13 05:05 UTC in the German short format (the tests run in UTC with a German locale).
  EXPECT_EQ(window->statusLabel()->text(),
            QString::fromUtf8("Pairing-Code ist bis 13.12.26 05:05 gültig."));
  ASSERT_NE(window->qrView(), nullptr);
  EXPECT_EQ(window->qrView()->size(), QSize(320, 320));
  EXPECT_EQ(window->qrView()->accessibleName(),
            QStringLiteral("morvik Tellwind Host Pairing-QR-Code"));
  // The image is decoded back, so the test checks that the QR image encodes the payload, not
  // merely that some image is shown.
  EXPECT_EQ(test::decodeQRCode(window->qrView()->pixmap().toImage()), kPayload);
  EXPECT_EQ(window->copyButton()->text(), QStringLiteral("Pairing-Code kopieren"));
  EXPECT_EQ(window->closeButton()->text(), QString::fromUtf8("Schließen"));
  EXPECT_EQ(controller_->activePairingPayload(), std::optional<std::string>(kPayload));
  // The status line shows "Pairing aktiv" while the window is up, although refreshedStatus is
  // still ready.
  EXPECT_EQ(menu().actions()[0]->text(), QStringLiteral("Pairing aktiv"));

  // Asking again while the window is up starts no second session.
  trigger("iPad koppeln …");
  // The second trigger does not call beginPairing again while the window is open.
  EXPECT_EQ(journal_.count("beginPairing"), 1);

  // Copying puts the raw payload on the clipboard and replaces the expiry line with a hint text.
  QTest::mouseClick(window->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(kPayload));
  EXPECT_EQ(window->statusLabel()->text(),
            QString::fromUtf8(
                "Pairing-Code wurde kopiert. Füge ihn auf dem iPad oder im Tellwind Viewer ein."));

  EXPECT_EQ(journal_.count("cancelPairing"), 0);
  QTest::mouseClick(window->closeButton(), Qt::LeftButton);
  settle();
  // The close button leads to exactly one cancel, and the window and payload are cleared
  // afterwards.
  EXPECT_EQ(journal_.count("cancelPairing"), 1);
  EXPECT_TRUE(windowGoneDuringCancel);
  EXPECT_EQ(controller_->activePairingWindow(), nullptr);
  EXPECT_EQ(controller_->activePairingPayload(), std::nullopt);
  EXPECT_EQ(menu().actions()[0]->text(), QStringLiteral("Bereit"));
  // Copying without a window does nothing.
  controller_->copyPairingCode();
  controller_->closePairingWindow();
  settle();
  EXPECT_EQ(journal_.count("cancelPairing"), 1);
}

TEST_F(MenuBarControllerTest, EveryWayOfClosingThePairingWindowCancelsOnce) {
  const struct {
    const char* name;
    // Each case closes the same open window in its own way; the result must always be a single
    // cancel.
    std::function<void(MenuBarController&, PairingWindow&)> close;
  } cases[] = {
      {"title bar", [](MenuBarController&, PairingWindow& w) { w.close(); }},
      {"Escape", [](MenuBarController&, PairingWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
      {"close twice",
       [](MenuBarController& c, PairingWindow& w) {
         // Closing through the controller, then the window, then the controller again still yields
         // one cancel.
         c.closePairingWindow();
         w.close();
         c.closePairingWindow();
       }},
      {"quit", [](MenuBarController& c, PairingWindow&) { c.terminate(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal keeps its entries across cases, so each case counts only its own cancels.
    const int before = journal_.count("cancelPairing");
    launched();
    trigger("iPad koppeln …");
    ASSERT_NE(controller_->activePairingWindow(), nullptr);
    c.close(*controller_, *controller_->activePairingWindow());
    settle();
    EXPECT_EQ(controller_->activePairingWindow(), nullptr);
    controller_.reset();
    settle();
    // The controller's destruction is included, so it must not cancel a second time.
    EXPECT_EQ(journal_.count("cancelPairing") - before, 1);
  }
}

TEST_F(MenuBarControllerTest, ASessionBegunWhileQuittingIsCancelledOnce) {
  // The session started, but its window never came up: the controller went first.
  launched();
  // No settle() follows, so the window never comes up; destroying the controller must still cancel
  // the started session.
  controller_->startPairing();
  controller_.reset();
  EXPECT_EQ(journal_.count("beginPairing"), 1);
  EXPECT_EQ(journal_.count("cancelPairing"), 1);

  // Quit after the start, before its result arrives: no window, one cancel.
  launched();
  controller_->startPairing();
  // terminate runs before settle(), so the pairing result would arrive after quitting; it must
  // open no window and still cancel once.
  controller_->terminate();
  settle();
  EXPECT_EQ(controller_->activePairingWindow(), nullptr);
  EXPECT_EQ(journal_.count("cancelPairing"), 2);
  controller_.reset();
  // Destruction after terminate adds no further cancel.
  EXPECT_EQ(journal_.count("cancelPairing"), 2);
}

// A host that could not be composed: the alert names the cause the status shows.
TEST_F(MenuBarControllerTest, PairingInAFailedHostShowsTheCauseOfTheFailure) {
  const std::string cause =
      "Keine private Netzwerkadresse gefunden. Der Host braucht eine Adresse aus 10.0.0.0/8, "
      "172.16.0.0/12 oder 192.168.0.0/16 (LAN oder VPN).";
  // The core refuses with unavailable, yet the alert must show the failed status's cause instead
  // of that error's text.
  model_.pairingResult = std::unexpected(host::HostPairingCoreError::unavailable);
  launched(HostProductStatus::failed(cause));
  trigger("iPad koppeln …");
  AlertDialog* error = alert("errorAlert");
  ASSERT_NE(error, nullptr);
  // Contrast with the next test, where a host with ready status shows the core error's own text.
  EXPECT_EQ(error->informativeLabel()->text(), QString::fromStdString(cause));
  click(*error, "OK");
}

TEST_F(MenuBarControllerTest, FailedPairingStartShowsTheErrorAlertAndNoWindow) {
  model_.pairingResult = std::unexpected(host::HostPairingCoreError::unavailable);
  launched();
  trigger("iPad koppeln …");
  EXPECT_EQ(controller_->activePairingWindow(), nullptr);
  AlertDialog* error = alert("errorAlert");
  ASSERT_NE(error, nullptr);
  // A refused start gives a critical alert with a single OK button and no pairing window.
  EXPECT_EQ(error->alertStyle(), AlertStyle::critical);
  EXPECT_EQ(error->messageLabel()->text(),
            QString::fromUtf8("morvik Tellwind Host konnte die Aktion nicht ausführen"));
  EXPECT_EQ(error->informativeLabel()->text(),
            QString::fromUtf8("Pairing ist in diesem Build nicht verfügbar. Der Host bleibt "
                              "geschlossen."));
  EXPECT_EQ(error->buttonCount(), 1);
  click(*error, "OK");
  EXPECT_EQ(alert("errorAlert"), nullptr);
  // No session began, so nothing is cancelled.
  EXPECT_EQ(journal_.count("cancelPairing"), 0);
  // The refused start leaves the model's status as it was; a new attempt is possible.
  model_.pairingResult = host::PairingPresentation{kPayload, {}};
  trigger("iPad koppeln …");
  EXPECT_NE(controller_->activePairingWindow(), nullptr);
}

TEST_F(MenuBarControllerTest, DevicesListShowsEveryDeviceAndMarksRevokedOnes) {
  model_.devices =
      std::vector<TrustedDevice>{device("aa", "iPad", false), device("bb", "Küchen-iPad", true)};
  launched();
  trigger("Gekoppelte Geräte …");
  AlertDialog* devices = alert("devicesAlert");
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->messageLabel()->text(), QString::fromUtf8("Gekoppelte Geräte"));
  EXPECT_EQ(
      devices->informativeLabel()->text(),
      QString::fromUtf8("Wähle ein Gerät aus. Widerrufene Geräte bleiben zur Diagnose sichtbar."));
  EXPECT_EQ(buttonTexts(*devices), qstrings({"Umbenennen …", "Widerrufen …", "Schließen"}));
  auto* list = devices->findChild<QComboBox*>(QStringLiteral("devicesList"));
  ASSERT_NE(list, nullptr);
  // The combo box has a fixed size inside the alert.
  EXPECT_EQ(list->size(), QSize(320, 26));
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->itemText(0), QStringLiteral("iPad"));
  // Revoked devices stay in the list with a suffix instead of being hidden.
  EXPECT_EQ(list->itemText(1), QString::fromUtf8("Küchen-iPad (widerrufen)"));
  click(*devices, "Schließen");
  EXPECT_EQ(alert("devicesAlert"), nullptr);

  // An empty list opens a different alert with only an OK button.
  model_.devices = std::vector<TrustedDevice>{};
  trigger("Gekoppelte Geräte …");
  AlertDialog* none = alert("devicesEmptyAlert");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->informativeLabel()->text(), QStringLiteral("Keine Geräte gekoppelt."));
  click(*none, "OK");

  // A store failure during listing shows the general error alert with the text from
  // host::describe.
  model_.devices = std::unexpected(
      host::PairingOperationError(host::TrustedDeviceStoreError::keychainFailure(-25300)));
  trigger("Gekoppelte Geräte …");
  AlertDialog* error = alert("errorAlert");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->informativeLabel()->text(),
            QString::fromStdString(host::describe(host::PairingOperationError(
                host::TrustedDeviceStoreError::keychainFailure(-25300)))));
  // Guards the comparison above: if describe returned empty text, both sides would match
  // trivially.
  EXPECT_FALSE(error->informativeLabel()->text().isEmpty());
  click(*error, "OK");
}

TEST_F(MenuBarControllerTest, RenameStoresTheTrimmedNameOrShowsTheStoreError) {
  const struct {
    const char* typed;
    // The whitespace-only case has no stored name; the fake store refuses it and the dialog shows
    // its error.
    const char* stored;  // null: the store refuses the name
  } cases[] = {
      {"  Küchen-iPad \n", "Küchen-iPad"},
      {"\tSofa iPad\r\n", "Sofa iPad"},
      {"    ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    model_.devices = std::vector<TrustedDevice>{device("aa", "iPad", false)};
    launched();
    trigger("Gekoppelte Geräte …");
    AlertDialog* devices = alert("devicesAlert");
    ASSERT_NE(devices, nullptr);
    click(*devices, "Umbenennen …");
    AlertDialog* rename = alert("renameAlert");
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->messageLabel()->text(), QString::fromUtf8("Gerät umbenennen"));
    EXPECT_EQ(rename->informativeLabel()->text(),
              QStringLiteral("Der Name dient nur zur Anzeige auf diesem Computer."));
    EXPECT_EQ(buttonTexts(*rename), qstrings({"Sichern", "Abbrechen"}));
    auto* field = rename->findChild<QLineEdit*>(QStringLiteral("deviceNameField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("iPad"));
    EXPECT_EQ(field->size(), QSize(320, 24));
    // Typed text carries spaces, tabs, CR and LF around the name, and all of it must be trimmed
    // before the store sees it.
    field->setText(QString::fromUtf8(c.typed));
    click(*rename, "Sichern");
    // The fake records the name inside brackets, so the whitespace-only case is counted as "rename
    // aa []", an empty name after trimming.
    EXPECT_EQ(journal_.count("rename aa [" + std::string(c.stored ? c.stored : "") + "]"), 1);
    if (c.stored != nullptr) {
      // The list comes back with the new name.
      AlertDialog* again = alert("devicesAlert");
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(again->findChild<QComboBox*>()->itemText(0), QString::fromUtf8(c.stored));
      click(*again, "Schließen");
    } else {
      AlertDialog* error = alert("errorAlert");
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->informativeLabel()->text(),
                QString::fromStdString(host::describe(
                    host::PairingOperationError(host::TrustedDeviceStoreError::invalidRecord()))));
      click(*error, "OK");
      EXPECT_EQ(alert("devicesAlert"), nullptr);
    }
    controller_.reset();
    settle();
  }

  // Abbrechen renames nothing.
  launched();
  trigger("Gekoppelte Geräte …");
  click(*alert("devicesAlert"), "Umbenennen …");
  click(*alert("renameAlert"), "Abbrechen");
  EXPECT_EQ(alert("renameAlert"), nullptr);
  // Abbrechen closes the dialog without a store call.
  EXPECT_EQ(journal_.count("rename aa [iPad]"), 0);
}

TEST_F(MenuBarControllerTest, RevokeAsksFirstAndNeverForAnAlreadyRevokedDevice) {
  model_.devices = std::vector<TrustedDevice>{device("aa", "Sofa-iPad", false),
                                              device("bb", "Altes iPad", true)};
  launched();

  // A revoked device: no confirmation, nothing revoked.
  trigger("Gekoppelte Geräte …");
  AlertDialog* devices = alert("devicesAlert");
  // Index 1 is the revoked device; "Widerrufen …" then shows no confirmation and revokes nothing.
  devices->findChild<QComboBox*>()->setCurrentIndex(1);
  click(*devices, "Widerrufen …");
  EXPECT_EQ(alert("revokeAlert"), nullptr);
  EXPECT_EQ(journal_.count("revoke bb"), 0);

  // Abbrechen keeps the device.
  trigger("Gekoppelte Geräte …");
  click(*alert("devicesAlert"), "Widerrufen …");
  AlertDialog* confirm = alert("revokeAlert");
  ASSERT_NE(confirm, nullptr);
  // The confirmation is a warning alert whose title carries the device's name.
  EXPECT_EQ(confirm->alertStyle(), AlertStyle::warning);
  EXPECT_EQ(confirm->messageLabel()->text(), QStringLiteral("Sofa-iPad widerrufen?"));
  EXPECT_EQ(confirm->informativeLabel()->text(),
            QString::fromUtf8("Das Gerät wird sofort getrennt und kann sich danach nicht erneut "
                              "verbinden. Für eine erneute Nutzung ist ein neues Pairing "
                              "erforderlich."));
  EXPECT_EQ(buttonTexts(*confirm), qstrings({"Widerrufen", "Abbrechen"}));
  click(*confirm, "Abbrechen");
  EXPECT_EQ(journal_.count("revoke aa"), 0);

  // Widerrufen revokes and lists the devices again.
  trigger("Gekoppelte Geräte …");
  click(*alert("devicesAlert"), "Widerrufen …");
  // A confirmed revoke calls the store once and opens the list again.
  click(*alert("revokeAlert"), "Widerrufen");
  EXPECT_EQ(journal_.count("revoke aa"), 1);
  ASSERT_NE(alert("devicesAlert"), nullptr);
  click(*alert("devicesAlert"), "Schließen");

  // A failing revoke shows the store's error.
  model_.revokeFailure = host::TrustedDeviceStoreError::notFound();
  trigger("Gekoppelte Geräte …");
  click(*alert("devicesAlert"), "Widerrufen …");
  click(*alert("revokeAlert"), "Widerrufen");
  AlertDialog* error = alert("errorAlert");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->informativeLabel()->text(),
            QString::fromStdString(host::describe(
                host::PairingOperationError(host::TrustedDeviceStoreError::notFound()))));
  EXPECT_EQ(alert("devicesAlert"), nullptr);
  click(*error, "OK");
}

TEST_F(MenuBarControllerTest, LaunchAtLoginTogglesTheAutostartEntryAndTheCheckMark) {
  launched();
  trigger("Beim Anmelden starten");
  EXPECT_TRUE(QFile::exists(autostartPath_));
  // The check mark follows the entry file: checked once it exists, unchecked once it is removed.
  EXPECT_TRUE(item(menu(), "Beim Anmelden starten")->isChecked());
  trigger("Beim Anmelden starten");
  EXPECT_FALSE(QFile::exists(autostartPath_));
  EXPECT_FALSE(item(menu(), "Beim Anmelden starten")->isChecked());
  EXPECT_EQ(alert("errorAlert"), nullptr);

  // An autostart directory that cannot be made: the Part's alert text and no check mark.
  ASSERT_TRUE(QDir(config_.path() + QStringLiteral("/autostart")).removeRecursively());
  QFile blocker(config_.path() + QStringLiteral("/autostart"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  trigger("Beim Anmelden starten");
  AlertDialog* error = alert("errorAlert");
  ASSERT_NE(error, nullptr);
  // The alert prefixes the entry's own description with a sentence about launch at login.
  EXPECT_EQ(error->informativeLabel()->text(),
            QString::fromUtf8("Start bei Anmeldung konnte nicht geändert werden: Der Ordner %1 "
                              "konnte nicht angelegt werden.")
                .arg(config_.path() + QStringLiteral("/autostart")));
  // After the failure the check mark stays off, matching the missing file.
  EXPECT_FALSE(item(menu(), "Beim Anmelden starten")->isChecked());
  click(*error, "OK");
}

TEST_F(MenuBarControllerTest, RefreshAndQuitItems) {
  launched(HostProductStatus::setupRequired());
  // The setup alert from launch is dismissed first so it does not hide the error checks.
  click(*alert("setupAlert"), "Später");
  model_.refreshedStatus =
      HostProductStatus::failed("Geräteidentität konnte nicht sicher gespeichert werden.");
  trigger("Status erneut prüfen");
  // Two refreshes: one at launch and one from the menu item.
  EXPECT_EQ(journal_.count("refresh"), 2);
  EXPECT_EQ(menu().actions()[0]->text(),
            QString::fromUtf8("Fehler: Geräteidentität konnte nicht sicher gespeichert werden."));
  trigger("morvik Tellwind Host beenden");
  // The quit item only calls requestQuit, which the fixture records.
  EXPECT_EQ(journal_.count("quit"), 1);
}

// What the window shows, line by line: status lines as they read, a check box as "[x] " or
// "[ ] " before its text, every button by its text.
std::vector<QString> windowLines(const HostWindow& window) {
  // Status lines come first, then the controls in the window's order.
  std::vector<QString> lines;
  for (const QLabel* line : window.statusLines()) lines.push_back(line->text());
  for (const QWidget* control : window.controls()) {
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
      lines.push_back((box->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) +
                      box->text());
    } else {
      lines.push_back(button->text());
    }
  }
  return lines;
}

void press(QWidget* control) {
  // The click goes to the control's centre so it lands inside the widget.
  QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
  settle();
}

QWidget* control(const HostWindow& window, const char* text) {
  for (QWidget* widget : window.controls()) {
    // Controls are matched by button text; a check box matches on its bare text, without the "[ ]
    // " prefix.
    if (qobject_cast<QAbstractButton*>(widget)->text() == QString::fromUtf8(text)) return widget;
  }
  ADD_FAILURE() << "no control " << text;
  return nullptr;
}

TEST_F(MenuBarControllerTest, WithoutATrayTheWindowComesUpAfterTheSettlePollsAndDrivesTheMenu) {
  int polls = 0;
  // The tray watch never reports a tray, with a zero interval and a count of 3; the test waits for
  // at least four polls before checking.
  make({[&] {
          ++polls;
          return false;
        },
        std::chrono::milliseconds(0), 3});
  controller_->launch();
  settle();
  // Due zero-interval polls run as the event loop turns.
  for (int turn = 0; turn < 10 && polls < 4; ++turn) settle();
  HostWindow* window = controller_->hostWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  // With no tray there is no icon; the window takes its place.
  EXPECT_EQ(controller_->trayIcon(), nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("morvik Tellwind Host"));
  // Running without a tray is logged exactly once, as an error.
  EXPECT_EQ(logger_.lines,
            (std::vector<std::string>{"error Kein Infobereich (System Tray) verfügbar; morvik "
                                      "Tellwind Host läuft ohne Tray-Symbol weiter"}));
  EXPECT_EQ(windowLines(*window),
            qstrings({"Bereit", "Berechtigungen einrichten …", "iPad koppeln …",
                      "Gekoppelte Geräte …", "[ ] Beim Anmelden starten", "Status erneut prüfen",
                      "morvik Tellwind Host beenden"}));
  // The host keeps working without the tray: the publisher runs.
  EXPECT_EQ(journal_.count("publisher start"), 1);

  // Each button is the menu's action: the status line follows the model, the pairing window and
  // the alerts are the tray's own.
  model_.refreshedStatus =
      HostProductStatus::failed("Geräteidentität konnte nicht sicher gespeichert werden.");
  press(control(*window, "Status erneut prüfen"));
  EXPECT_EQ(window->statusLines().front()->text(),
            QString::fromUtf8("Fehler: Geräteidentität konnte nicht sicher gespeichert werden."));
  model_.refreshedStatus = HostProductStatus::ready();
  press(control(*window, "Status erneut prüfen"));

  press(control(*window, "Beim Anmelden starten"));
  EXPECT_TRUE(QFileInfo::exists(autostartPath_));
  // Index 4 is the check box; its state and the menu action's check mark stay in step.
  EXPECT_EQ(windowLines(*window)[4], QString::fromUtf8("[x] Beim Anmelden starten"));
  EXPECT_TRUE(menu().actions()[6]->isChecked());
  press(control(*window, "Beim Anmelden starten"));
  EXPECT_FALSE(QFileInfo::exists(autostartPath_));

  press(control(*window, "iPad koppeln …"));
  ASSERT_NE(controller_->activePairingWindow(), nullptr);
  // Opening pairing from the window also switches the window's status line.
  EXPECT_EQ(window->statusLines().front()->text(), QStringLiteral("Pairing aktiv"));
  controller_->closePairingWindow();
  settle();
  // Closing through the controller cancels the pairing the window button started.
  EXPECT_EQ(journal_.count("cancelPairing"), 1);

  model_.devices = std::vector<TrustedDevice>{device("aa", "iPad", false)};
  press(control(*window, "Gekoppelte Geräte …"));
  AlertDialog* devices = alert("devicesAlert");
  ASSERT_NE(devices, nullptr);
  click(*devices, "Schließen");

  press(control(*window, "Berechtigungen einrichten …"));
  AlertDialog* setup = alert("setupAlert");
  ASSERT_NE(setup, nullptr);
  click(*setup, "Später");

  press(control(*window, "morvik Tellwind Host beenden"));
  EXPECT_EQ(journal_.count("quit"), 1);
}

TEST_F(MenuBarControllerTest, ClosingTheWindowHidesItSaysSoOnceAndAShowRequestBringsItBack) {
  // A count of 0 means the window comes up after the first poll.
  make({[] { return false; }, std::chrono::milliseconds(0), 0});
  controller_->launch();
  settle();
  HostWindow* window = controller_->hostWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    window->close();
    settle();
    EXPECT_FALSE(window->isVisible());
    AlertDialog* note = alert("windowClosedAlert");
    // Only the first close explains that the host keeps running.
    ASSERT_EQ(note != nullptr, round == 0);
    if (note != nullptr) {
      EXPECT_EQ(note->messageLabel()->text(),
                QString::fromUtf8("morvik Tellwind Host läuft weiter"));
      EXPECT_TRUE(note->informativeLabel()->text().contains(
          QString::fromUtf8("Der Host bedient gekoppelte iPads weiter")));
      click(*note, "OK");
    }
    // Closing the window never quits the host.
    EXPECT_EQ(journal_.count("quit"), 0);
    // showHostWindow brings back the same window object that was hidden.
    controller_->showHostWindow();
    settle();
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(MenuBarControllerTest, ATrayThatComesLaterGetsTheIconAndOneThatGoesLeavesTheWindow) {
  bool trayShown = false;
  int polls = 0;
  make({[&] {
          ++polls;
          return trayShown;
        },
        std::chrono::milliseconds(0), 2});
  controller_->launch();
  // Two failed polls are awaited so the window is up before a tray appears.
  for (int turn = 0; turn < 10 && polls < 3; ++turn) settle();
  HostWindow* window = controller_->hostWindow();
  ASSERT_TRUE(window->isVisible());

  // The tray takes over; the window stays until the user closes it.
  trayShown = true;
  // Polling goes on after the window is shown, so a tray that appears later still gets the icon.
  for (int turn = 0; turn < 10 && controller_->trayIcon() == nullptr; ++turn) settle();
  ASSERT_NE(controller_->trayIcon(), nullptr);
  EXPECT_EQ(controller_->trayIcon()->contextMenu(), controller_->menu());
  // The window stays open when the tray takes over; only the user closes it.
  EXPECT_TRUE(window->isVisible());
  window->close();
  settle();
  // This is the window's first close, so the note appears and must be dismissed.
  click(*alert("windowClosedAlert"), "OK");

  // The tray goes away: the window stands in again.
  trayShown = false;
  for (int turn = 0; turn < 10 && controller_->trayIcon() != nullptr; ++turn) settle();
  EXPECT_EQ(controller_->trayIcon(), nullptr);
  // Losing the tray shows the hidden window again without a show request.
  EXPECT_TRUE(window->isVisible());
}

TEST_F(MenuBarControllerTest, WithATrayAtLaunchTheWindowStaysHiddenUntilAskedFor) {
  int polls = 0;
  make({[&] {
          ++polls;
          return true;
        },
        std::chrono::milliseconds(0), 1});
  controller_->launch();
  // Four polls are awaited to check that later polls with a tray present do not show the window.
  for (int turn = 0; turn < 10 && polls < 4; ++turn) settle();
  ASSERT_NE(controller_->trayIcon(), nullptr);
  ASSERT_NE(controller_->hostWindow(), nullptr);
  EXPECT_FALSE(controller_->hostWindow()->isVisible());
  // Nothing is logged when a tray is present.
  EXPECT_TRUE(logger_.lines.empty());
  controller_->showHostWindow();
  settle();
  EXPECT_TRUE(controller_->hostWindow()->isVisible());
  // Seven lines: one status line and six controls.
  EXPECT_EQ(windowLines(*controller_->hostWindow()).size(), 7u);
}

TEST_F(MenuBarControllerTest, ScreenshotsOfTheMenuAndThePairingWindow) {
  // An expiry of now is enough here; the label text is not checked.
  model_.pairingResult = host::PairingPresentation{kPayload, host::HostDate::now()};
  launched();
  QMenu& shown = menu();
  shown.adjustSize();
  const QImage menuShot = shown.grab().toImage();
  EXPECT_GE(menuShot.width(), 200);
  // The menu holds nine entries, so its height must cover at least nine lines of text.
  EXPECT_GE(menuShot.height(), 9 * shown.fontMetrics().height());
  EXPECT_TRUE(menuShot.save(test::artefactDirectory() + QStringLiteral("/tray-menu.png")));

  trigger("iPad koppeln …");
  PairingWindow* window = controller_->activePairingWindow();
  ASSERT_NE(window, nullptr);
  const QImage windowShot = window->grab().toImage();
  // Dividing by the device pixel ratio compares the logical size on high-DPI screens.
  EXPECT_EQ(windowShot.size() / windowShot.devicePixelRatio(), QSize(420, 500));
  // The QR code must still decode from a grab of the whole window, not just from the view's
  // pixmap.
  EXPECT_EQ(test::decodeQRCode(windowShot), kPayload);
  EXPECT_TRUE(windowShot.save(test::artefactDirectory() + QStringLiteral("/pairing-window.png")));
  controller_->closePairingWindow();
  settle();

  controller_->showHostWindow();
  settle();
  HostWindow* hostWindow = controller_->hostWindow();
  ASSERT_NE(hostWindow, nullptr);
  const QImage hostShot = hostWindow->grab().toImage();
  // Seven lines of text must fit in the host window's height.
  EXPECT_GE(hostShot.height(), 7 * hostWindow->fontMetrics().height());
  EXPECT_TRUE(hostShot.save(test::artefactDirectory() + QStringLiteral("/host-window.png")));
  hostWindow->hide();

  // The alert with the most text, to see wrapping and button order.
  controller_->showPermissions();
  settle();
  AlertDialog* setup = alert("setupAlert");
  ASSERT_NE(setup, nullptr);
  const QImage alertShot = setup->grab().toImage();
  EXPECT_GE(alertShot.width(), 320);
  EXPECT_TRUE(alertShot.save(test::artefactDirectory() + QStringLiteral("/setup-alert.png")));
  click(*setup, "Später");
}

}  // namespace
}  // namespace tw::ui
