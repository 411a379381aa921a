// The smaller pieces of the tray: the worker for model tasks, the icon, Qt's German texts and the
// network choice at start-up.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <future>
#include <thread>

#include "host/ui/alert_dialog.h"
#include "host/ui/model_task_runner.h"
#include "host/ui/network_choice_dialog.h"
#include "host/ui/tray_application.h"
#include "host/ui/tray_icon.h"
#include "tests/host/ui/fake_tray_collaborators.h"
#include "tests/host/ui/qt_test_environment.h"

namespace tw::ui {
namespace {

TEST(WorkerThreadTaskRunner, RunsTasksInOrderOffTheCallingThreadAndFinishesThemOnDestruction) {
  std::vector<int> order;
  std::mutex mutex;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id workerThread;
  {
    WorkerThreadTaskRunner runner;
    // The first task holds the worker, so the others are still queued when the runner goes.
    runner.post([&] {
      released.wait();
      std::lock_guard lock(mutex);
      workerThread = std::this_thread::get_id();
      order.push_back(0);
    });
    for (int task = 1; task <= 5; ++task) {
      runner.post([&, task] {
        std::lock_guard lock(mutex);
        order.push_back(task);
      });
    }
    release.set_value();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_NE(workerThread, std::this_thread::get_id());
}

TEST(HostIcon, RendersFromTheSvgAtEveryTraySize) {
  for (int side : {16, 22, 64}) {
    SCOPED_TRACE(side);
    const QImage image = renderHostIcon(side);
    ASSERT_FALSE(image.isNull()) << "Qt's SVG image plugin is missing";
    EXPECT_EQ(image.size(), QSize(side, side));
    // Drawn, not blank: the tablet's blue face fills the middle.
    int opaque = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) opaque += qAlpha(image.pixel(x, y)) == 255 ? 1 : 0;
    }
    EXPECT_GT(opaque, side * side / 3);
    EXPECT_GT(qBlue(image.pixel(side / 8, side / 3)), qRed(image.pixel(side / 8, side / 3)));
  }
  EXPECT_FALSE(hostIcon().isNull());
  EXPECT_GE(hostIcon().availableSizes().size(), 5);
}

TEST(QtTranslations, StandardTextsAreGerman) {
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Paste").remove(u'&'),
            QString::fromUtf8("Einfügen"));
}

// Answers the dialog once the modal loop runs.
void answerNetworkChoice(int selectIndex, int button) {
  QTimer::singleShot(0, [=] {
    auto* dialog = test::visibleWindowAs<AlertDialog>(QStringLiteral("networkChoiceAlert"));
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QComboBox*>(QStringLiteral("networkList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), QSize(288, 26));
    list->setCurrentIndex(selectIndex);
    if (button < 0) {
      dialog->close();
    } else {
      QTest::mouseClick(dialog->button(button), Qt::LeftButton);
    }
  });
}

TEST(NetworkChoiceDialog, ReturnsTheChosenAddressOnlyForVerwenden) {
  const std::vector<std::string> candidates = {"192.168.1.20", "10.8.0.2"};
  answerNetworkChoice(1, 0);
  EXPECT_EQ(chooseNetworkAddress(candidates), std::optional<std::string>("10.8.0.2"));
  answerNetworkChoice(0, 1);
  EXPECT_EQ(chooseNetworkAddress(candidates), std::nullopt);
  answerNetworkChoice(0, -1);
  EXPECT_EQ(chooseNetworkAddress(candidates), std::nullopt);

  QTimer::singleShot(0, [] {
    auto* dialog = test::visibleWindowAs<AlertDialog>(QStringLiteral("networkChoiceAlert"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->messageLabel()->text(),
              QString::fromUtf8("Netzwerk für morvik Tellwind Host auswählen"));
    EXPECT_EQ(dialog->informativeLabel()->text(),
              QString::fromUtf8("Mehrere private Netzwerkadressen sind aktiv. Wähle das LAN oder "
                                "VPN, über das sich das iPad verbindet."));
    EXPECT_EQ(dialog->button(0)->text(), QStringLiteral("Verwenden"));
    EXPECT_EQ(dialog->button(1)->text(), QStringLiteral("Abbrechen"));
    // Nothing to choose from: "Verwenden" still gives no address.
    QTest::mouseClick(dialog->button(0), Qt::LeftButton);
  });
  EXPECT_EQ(chooseNetworkAddress({}), std::nullopt);
}

TEST(TrayApplication, RunsUntilQuitThenStopsThePublisherAndFinishesModelWork) {
  test::CallJournal journal;
  test::FakeProductModel model(journal);
  test::FakeSettingsOpener opener(journal);
  test::FakePublisher publisher(journal);
  test::RecordingLogger logger;
  // The quit another thread would post, as the signal task does.
  std::thread signalTask(
      [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
  signalTask.join();
  EXPECT_EQ(runTrayApplication(*qApp, model, &publisher, opener, logger), 0);
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  // The launch's refresh ran on the worker before the run returned, however early the quit
  // came; the publisher is stopped once and never started after that.
  const std::vector<std::string> calls = journal.entries();
  EXPECT_EQ(journal.count("refresh"), 1);
  EXPECT_EQ(journal.count("publisher stop"), 1);
  const auto stop = std::find(calls.begin(), calls.end(), "publisher stop");
  EXPECT_EQ(std::find(stop, calls.end(), "publisher start"), calls.end());
  EXPECT_EQ(test::visibleWindowCount(), 0);
}

}  // namespace
}  // namespace tw::ui
