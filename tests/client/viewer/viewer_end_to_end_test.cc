// Host and viewer as their users meet them, each on a display of its own: tellwind-host in the
// tray of the first display, inside a network namespace of its own, and the viewer's window on
// the second, driven through XTEST like a person at a mouse. The viewer pairs with the code of
// the host's pairing window, streams the animated test window, clicks into it, resizes it and
// ends the session, which gives the window its size back.
//
// The viewer runs on this process's Qt thread, which also runs its modal dialogs; the steps of
// the test run on a thread of their own and read the viewer's widgets through the Qt thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

#include "client/identity/viewer_identity.h"
#include "client/viewer/main_window.h"
#include "tests/host/app/tray_host.h"
#include "tests/support/network_namespace.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_input_log.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::ScreenRect;
using app::testing::Screenshot;
using app::testing::TrayDesktop;

constexpr char kStreamedTitle[] = "Tellwind Viewer Session";
constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 240;
// The A key: evdev code 30, X keycode 38 on both test displays.
constexpr int kKeycodeA = 30 + 8;

// Runs `function` on the Qt thread and waits for its result.
template <typename Function>
auto onQt(Function function) {
  using Result = std::invoke_result_t<Function>;
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(qApp, std::move(function), Qt::BlockingQueuedConnection);
  } else {
    Result result{};
    QMetaObject::invokeMethod(qApp, std::move(function), Qt::BlockingQueuedConnection, &result);
    return result;
  }
}

template <typename Probe>
bool eventually(Probe probe, std::chrono::milliseconds limit = 20s) {
  return test::waitUntil([&] { return onQt(probe); }, limit);
}

ScreenRect screenRectOf(const QWidget* widget, QRect area) {
  const QPoint origin = widget->mapToGlobal(area.topLeft());
  return {origin.x(), origin.y(), area.width(), area.height()};
}

bool near(const std::uint8_t* rgb, test::PatternColour colour, int tolerance = 40) {
  return std::abs(rgb[0] - colour.red) <= tolerance &&
         std::abs(rgb[1] - colour.green) <= tolerance &&
         std::abs(rgb[2] - colour.blue) <= tolerance;
}

// The share of pixels on the row `y` between `from` and `to` that show `colour`.
double shareOf(const Screenshot& shot, int y, int from, int to, test::PatternColour colour) {
  int hits = 0;
  for (int x = from; x < to; ++x) {
    hits += near(&shot.rgb[static_cast<std::size_t>(y * shot.width + x) * 3], colour) ? 1 : 0;
  }
  return to > from ? static_cast<double>(hits) / (to - from) : 0.0;
}

// The first column of the black bar on row `y`, or -1.
int barColumn(const Screenshot& shot, int y) {
  for (int x = 0; x < shot.width; ++x) {
    if (near(&shot.rgb[static_cast<std::size_t>(y * shot.width + x) * 3], test::kPatternBar)) {
      return x;
    }
  }
  return -1;
}

std::string describe(std::optional<std::pair<int, int>> size) {
  return size ? std::to_string(size->first) + "x" + std::to_string(size->second) : "unknown";
}

class ViewerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& stack = app::testing::TrayStack::shared();
    ASSERT_TRUE(stack.failure.empty()) << stack.failure;
    std::string pattern = (fs::temp_directory_path() / "tw-viewer-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  fs::path directory_;
};

TEST_F(ViewerEndToEndTest, PairsStreamsClicksAndResizesAWindowOfAnotherDisplay) {
  // The host's display: tellwind-host in the tray and the window it will stream.
  app::testing::TrayHost host(directory_ / "host", {});
  app::testing::TrayDriver tray(TW_VIEWER_ARTEFACT_DIR);
  ASSERT_TRUE(tray.connected());
  const auto icon = tray.trayIcon(host);
  ASSERT_TRUE(icon.has_value());
  ASSERT_TRUE(host.logged("Live-Codec: h264")) << host.log();
  const std::string inputLog = (directory_ / "input.log").string();
  auto streamed = test::TestWindow::launch({.title = kStreamedTitle,
                                            .width = kWindowWidth,
                                            .height = kWindowHeight,
                                            .position = {{400, 200}},
                                            .animate = true,
                                            .inputLog = inputLog});
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  const auto windowSize = [&] { return tray.windowManager().size(streamed->window()); };
  ASSERT_EQ(windowSize(), std::pair(kWindowWidth, kWindowHeight));

  // The viewer's display, identity and window.
  auto& viewerDisplay = test::X11Display::secondary();
  const fs::path viewerData = directory_ / "viewer";
  auto identity = IdentityStore(viewerData).loadOrCreate();
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  std::string displayName = viewerDisplay.name();
  std::string program = "viewer_end_to_end_test", platform = "-platform", xcb = "xcb",
              displayOption = "-display";
  char* arguments[] = {program.data(),       platform.data(),    xcb.data(),
                       displayOption.data(), displayName.data(), nullptr};
  int count = 5;
  QApplication application(count, arguments);
  ViewerEnvironment environment;
  environment.identity = std::move(*identity);
  environment.dataDirectory = viewerData;
  MainWindow viewer(std::move(environment));
  viewer.show();

  std::thread steps([&] {
    // Whatever happens here, the Qt thread's loop (and any dialog's) ends with the steps.
    struct Quit {
      ~Quit() {
        QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); });
      }
    } quit;
    TrayDesktop screen(viewerDisplay.name());
    ASSERT_TRUE(screen.connected());
    const auto clickOn = [&](const char* name) {
      const auto point = onQt([&] {
        const auto* widget = QApplication::activeModalWidget()
                                 ? QApplication::activeModalWidget()->findChild<QWidget*>(name)
                                 : viewer.findChild<QWidget*>(name);
        return widget ? std::optional(widget->mapToGlobal(widget->rect().center()))
                      : std::optional<QPoint>();
      });
      if (!point) return false;
      screen.click(point->x(), point->y());
      return true;
    };
    ASSERT_TRUE(eventually(
        [&] { return viewer.windowHandle() != nullptr && viewer.windowHandle()->isExposed(); }));

    // Pairing: the code from the host's pairing window, pasted into the viewer's dialog.
    const auto pairingWindow = tray.openPairingWindow(host, *icon, "host-pairing-window.png");
    ASSERT_TRUE(pairingWindow.has_value());
    ASSERT_TRUE(clickOn("pairButton"));
    ASSERT_TRUE(eventually([] {
      return QApplication::activeModalWidget() != nullptr &&
             QApplication::activeModalWidget()->objectName() == "pairingDialog";
    }));
    onQt([&] {
      QGuiApplication::clipboard()->setText(QString::fromStdString(pairingWindow->code));
    });
    ASSERT_TRUE(clickOn("pairingCode"));
    ASSERT_TRUE(screen.key('v', app::testing::kKeyControl));
    ASSERT_TRUE(eventually([&] {
      const auto* dialog = QApplication::activeModalWidget();
      const auto* field = dialog ? dialog->findChild<QLineEdit*>("pairingCode") : nullptr;
      return field != nullptr && field->text().toStdString() == pairingWindow->code;
    }));
    ASSERT_TRUE(clickOn("startPairing"));
    ASSERT_TRUE(eventually(
        [&] {
          return QApplication::activeModalWidget() == nullptr && viewer.shownHosts().size() == 1;
        },
        30s))
        << host.log();
    EXPECT_TRUE(tray.closeWindow(host, pairingWindow->window));
    EXPECT_EQ(onQt([&] { return viewer.shownHosts().front().address; }), test::kHostAddress);

    // The host's windows, the streamed one chosen from the list.
    ASSERT_TRUE(clickOn("connectButton"));
    const auto listed = [&] {
      const auto* list = viewer.findChild<QListWidget*>("windowList");
      const auto found = list->findItems(QString::fromUtf8(kStreamedTitle), Qt::MatchEndsWith);
      return found.isEmpty() ? std::optional<QPoint>()
                             : std::optional(list->viewport()->mapToGlobal(
                                   list->visualItemRect(found.front()).center()));
    };
    ASSERT_TRUE(eventually([&] { return listed().has_value(); })) << host.log();
    const auto item = onQt(listed);
    ASSERT_TRUE(item.has_value());
    screen.click(item->x(), item->y());
    ASSERT_TRUE(clickOn("selectButton"));
    ASSERT_TRUE(eventually([&] {
      return viewer.page() == MainWindow::Page::video &&
             !viewer.videoWidget().currentImage().isNull();
    })) << host.log();

    // At the start the host fits the window to the viewer's video area.
    const auto videoSize = [&] {
      return onQt([&] {
        const QSize size = viewer.videoWidget().size();
        return std::pair(size.width(), size.height());
      });
    };
    EXPECT_TRUE(test::waitUntil([&] { return windowSize() == videoSize(); }, 10s))
        << "window " << describe(windowSize()) << ", video area " << describe(videoSize());

    // What the viewer shows is the window: four quadrants and the moving bar, at the size the
    // window has now.
    const auto placed = [&] {
      return onQt([&] {
        const auto placement = viewer.videoWidget().placement();
        return std::pair(placement, screenRectOf(&viewer.videoWidget(),
                                                 QRect(static_cast<int>(std::ceil(placement.x)),
                                                       static_cast<int>(std::ceil(placement.y)),
                                                       static_cast<int>(placement.width),
                                                       static_cast<int>(placement.height))));
      });
    };
    ASSERT_TRUE(test::waitUntil([&] {
      const auto [placement, rect] = placed();
      return std::pair(placement.videoWidth, placement.videoHeight) == windowSize();
    }));
    const auto [placement, shown] = placed();
    // Pictures are taken until the bar has been seen in three places (a loaded machine streams
    // fewer frames); every one of them shows the pattern.
    std::set<int> bars;
    for (int shot = 0; shot < 20 && bars.size() < 3; ++shot) {
      const auto picture = screen.capture(shown);
      ASSERT_TRUE(picture.has_value());
      const int margin = test::kPatternBorderMargin * 2;
      const int half = picture->width / 2;
      for (const auto& [y, left, right] :
           {std::tuple{picture->height / 4, test::kPatternTopLeft, test::kPatternTopRight},
            std::tuple{picture->height * 3 / 4, test::kPatternBottomLeft,
                       test::kPatternBottomRight}}) {
        // The bar covers a small part of a half; everything else is the quadrant's colour.
        EXPECT_GE(shareOf(*picture, y, margin, half - margin, left), 0.7) << "row " << y;
        EXPECT_GE(shareOf(*picture, y, half + margin, picture->width - margin, right), 0.7)
            << "row " << y;
      }
      if (const int bar = barColumn(*picture, picture->height / 4); bar >= 0) bars.insert(bar);
      std::this_thread::sleep_for(150ms);
    }
    EXPECT_GE(bars.size(), 3u) << "the picture stands still";

    // The status line counts the stream: frames per second above zero, and a bit rate.
    double framesPerSecond = 0;
    EXPECT_TRUE(eventually([&] {
      const std::string status = viewer.statusText().toStdString();
      const auto end = status.find(" fps · ");
      const auto start = status.rfind(' ', end - 1);
      if (end == std::string::npos || start == std::string::npos) return false;
      std::string number = status.substr(start + 1, end - start - 1);
      std::replace(number.begin(), number.end(), ',', '.');
      framesPerSecond = std::strtod(number.c_str(), nullptr);
      return framesPerSecond > 1 && status.find("bit/s · ") != std::string::npos;
    })) << onQt([&] { return viewer.statusText().toStdString(); });
    // The viewer as its user sees it, for a look after the run.
    fs::create_directories(TW_VIEWER_ARTEFACT_DIR);
    const auto whole = screen.capture(onQt([&] { return screenRectOf(&viewer, viewer.rect()); }));
    EXPECT_TRUE(whole && app::testing::savePng(
                             *whole, fs::path(TW_VIEWER_ARTEFACT_DIR) / "viewer-streaming.png"));

    // A click on the video lands on the window's pixel under the viewer's pointer.
    const int clickX = shown.x + shown.width * 3 / 10;
    const int clickY = shown.y + shown.height * 2 / 5;
    screen.click(clickX, clickY);
    const auto logged = [&](const char* kind) {
      std::optional<test::InputLogEntry> found;
      test::waitUntil([&] {
        for (const auto& entry : test::readInputLog(inputLog)) {
          if (entry.kind == kind) found = entry;
        }
        return found.has_value();
      });
      return found;
    };
    const auto press = logged("button-press");
    EXPECT_TRUE(press.has_value()) << host.log();
    if (press) {
      ASSERT_EQ(press->values.size(), 3u);
      EXPECT_EQ(press->values[0], 1);
      const double expectedX = (clickX - shown.x) / placement.scale;
      const double expectedY = (clickY - shown.y) / placement.scale;
      EXPECT_LE(std::abs(press->values[1] - expectedX), 1.5) << press->values[1];
      EXPECT_LE(std::abs(press->values[2] - expectedY), 1.5) << press->values[2];
    }

    // A key pressed in the viewer is the same physical key in the window.
    ASSERT_TRUE(screen.key('a'));
    const auto key = logged("key-press");
    ASSERT_TRUE(key.has_value()) << host.log();
    EXPECT_EQ(key->values.front(), kKeycodeA);

    // A smaller viewer makes a smaller window.
    const auto before = videoSize();
    onQt([&] { viewer.resize(720, 480); });
    ASSERT_TRUE(test::waitUntil([&] { return videoSize() != before; }));
    EXPECT_TRUE(test::waitUntil([&] { return windowSize() == videoSize(); }, 10s))
        << "window " << describe(windowSize()) << ", video area " << describe(videoSize());

    // Ending the session gives the window its own size back.
    ASSERT_TRUE(clickOn("endButton"));
    EXPECT_TRUE(eventually([&] { return viewer.page() == MainWindow::Page::windows; }));
    EXPECT_TRUE(test::waitUntil(
        [&] { return windowSize() == std::pair(kWindowWidth, kWindowHeight); }, 10s))
        << "window " << describe(windowSize());
  });
  QApplication::exec();
  steps.join();
  EXPECT_EQ(host.terminate(), 0) << host.log();
}

}  // namespace
}  // namespace tw::client
