#include "tests/host/ui/qt_test_environment.h"

#include <gtest/gtest.h>
#include <zbar.h>

#include <QDir>
#include <QImage>
#include <QLocale>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "host/ui/qt_translations.h"

namespace tw::ui::test {
namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Before the application exists: the platform plugin and the time zone are read once.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    tzset();
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    translated_ = installGermanQtTranslations(*app_);
  }
  void TearDown() override {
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
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  // zbar wants tightly packed rows.
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(gray.width() * gray.height()));
  for (int y = 0; y < gray.height(); ++y) {
    pixels.append(reinterpret_cast<const char*>(gray.constScanLine(y)),
                  static_cast<std::size_t>(gray.width()));
  }
  std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
      zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // Raw bytes back, not re-read as text in some guessed encoding.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(
      zbar::zbar_image_create(), &zbar::zbar_image_destroy);
  zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(gray.width()),
                            static_cast<unsigned>(gray.height()));
  zbar::zbar_image_set_data(frame.get(), pixels.data(), pixels.size(), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return {};
  const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame.get());
  if (symbol == nullptr) return {};
  return std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
}

QString artefactDirectory() {
  const QString directory = QStringLiteral(TW_UI_ARTEFACT_DIR);
  QDir().mkpath(directory);
  return directory;
}

}  // namespace tw::ui::test
