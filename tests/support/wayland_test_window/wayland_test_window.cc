// A Wayland window that shows the static test pattern of x11_test_pattern.h, for the
// compositor tests (run with QT_QPA_PLATFORM=wayland and WAYLAND_DISPLAY set).
//
//   tw-wayland-test-window [--title T] [--width W] [--height H] [--repaint-ms N]
//
// With --repaint-ms it draws the same picture again every N milliseconds, so the compositor
// sees the window change.
// Its application id is "tw-wayland-test-window". Prints "shown" once it has been exposed.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/x11_test_pattern.h"

namespace {

class PatternWindow final : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const auto fill = [&](int x, int y, int right, int bottom) {
      const auto colour = tw::test::testPatternColour(x, y, w, h);
      painter.fillRect(x, y, right - x, bottom - y, QColor(colour.red, colour.green, colour.blue));
    };
    fill(0, 0, w / 2, h / 2);
    fill(w / 2, 0, w, h / 2);
    fill(0, h / 2, w / 2, h);
    fill(w / 2, h / 2, w, h);
  }
  void exposeEvent(QExposeEvent* event) override {
    QRasterWindow::exposeEvent(event);
    if (isExposed() && !announced_) {
      announced_ = true;
      std::printf("shown\n");
      std::fflush(stdout);
    }
  }

 private:
  bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QString title = QStringLiteral("Tellwind Wayland test");
  int width = 320;
  int height = 240;
  int repaintMilliseconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--title") == 0) title = QString::fromUtf8(argv[i + 1]);
    if (std::strcmp(argv[i], "--width") == 0) width = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--height") == 0) height = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--repaint-ms") == 0) repaintMilliseconds = std::atoi(argv[i + 1]);
  }
  QGuiApplication::setDesktopFileName(QStringLiteral("tw-wayland-test-window"));
  QGuiApplication app(argc, argv);
  PatternWindow window;
  window.setTitle(title);
  window.resize(width, height);
  window.show();
  QTimer repaint;
  if (repaintMilliseconds > 0) {
    QObject::connect(&repaint, &QTimer::timeout, &window, [&window] { window.update(); });
    repaint.start(repaintMilliseconds);
  }
  return app.exec();
}
