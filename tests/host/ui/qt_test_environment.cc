/*
 * Registers a gtest global environment that, before any test runs, starts one QApplication on Qt's
 * offscreen platform with UTC time, a German default locale and Qt's German translations, and
 * destroys it after a final settle. The free helpers work against that single application: settle
 * pumps posted events and deferred deletions, the window lookups scan visible top-level widgets,
 * decodeQRCode wraps the viewer's QR reader, and artefactDirectory creates its build-tree folder
 * on demand.
 */
#include "tests/host/ui/qt_test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLocale>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "client/viewer/qr_image_reader.h"
#include "host/ui/qt_translations.h"

namespace tw::ui::test {
namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Before the application exists: the platform plugin and the time zone are read once.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    // Makes the C library reread TZ now rather than keep a zone it may already have loaded.
    tzset();
    // Static because QApplication keeps referring to argc and argv for its whole life, which stack
    // storage would not outlast.
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Kept so tests can learn whether the German Qt texts were really installed.
    translated_ = installGermanQtTranslations(*app_);
  }
  void TearDown() override {
    // Lets pending deletions and queued calls run while the application still exists.
    settle();
    app_.reset();
  }
  static bool translated() { return translated_; }

 private:
  std::unique_ptr<QApplication> app_;
  static inline bool translated_ = false;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void settle() {
  // Several rounds, so work posted by a handler that itself ran in an earlier round still arrives.
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

QWidget* visibleWindow(const QString& objectName) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->objectName() == objectName) return widget;
  }
  return nullptr;
}

int visibleWindowCount() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) ++count;
  }
  return count;
}

std::string decodeQRCode(const QImage& image) {
  return client::readQrCode(image).value_or(std::string());
}

QString artefactDirectory() {
  const QString directory = QStringLiteral(TW_UI_ARTEFACT_DIR);
  QDir().mkpath(directory);
  return directory;
}

}  // namespace tw::ui::test
