// Window resize on a real X display (Xvfb + openbox) with tw-test-window.
#include <gtest/gtest.h>

#include "host/kit/input/display_scale_viewport_sizer.h"
#include "host/kit/input/window_resize_service.h"
#include "host/platform/x11/input/x11_display_listing.h"
#include "host/platform/x11/input/x11_window_size_changer.h"
#include "tests/host/input/input_fakes.h"
#include "tests/host/input/x11_input_support.h"
#include "tests/support/x11_test_window.h"

namespace tw::host {
namespace {

using platform::x11::X11DisplayListing;
using platform::x11::X11WindowSizeChanger;
using test::TestWindow;
using testing::X11TestDiscovery;

// A failed launch is recorded as a non-fatal test failure carrying the launch error text.
TestWindow launch(const test::TestWindowOptions& options) {
  auto window = TestWindow::launch(options);
  if (!window) ADD_FAILURE() << window.error();
  return std::move(*window);
}

// Values are compared exactly and printed in the X geometry form width x height + x + y, so a
// mismatch reads like 800x600+300+200.
struct Geometry {
  double x, y, width, height;
  friend bool operator==(const Geometry&, const Geometry&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
  }
};

class X11WindowResizeTest : public ::testing::Test {
 protected:
  // Makes sure the shared test display is up before any window is launched; the discovery opens
  // its connection only on first resolve, so it finds this display.
  void SetUp() override { test::X11Display::shared(); }

  // Each call resolves the window anew, so it reads the live geometry after any resize or move; a
  // window that no longer resolves gives a default Geometry.
  Geometry geometryOf(const TestWindow& window) {
    auto reference = discovery->resolve(X11TestDiscovery::idFor(window.window()));
    if (!reference) return {};
    return {(*reference)->originX(), (*reference)->originY(), (*reference)->width(),
            (*reference)->height()};
  }
  // The service must be prepared with the window's id and its current reference before resize or
  // restore; the ASSERT here only leaves this helper, not the test.
  void prepare(const TestWindow& window) {
    auto reference = discovery->resolve(X11TestDiscovery::idFor(window.window()));
    ASSERT_TRUE(reference);
    service->prepare(X11TestDiscovery::idFor(window.window()), **reference);
  }

  std::shared_ptr<X11TestDiscovery> discovery = std::make_shared<X11TestDiscovery>();
  std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
  // The service shares the same discovery object as the helpers above, so both see identical
  // windows; display sizing goes through the X11 display listing, which reports scale 1.
  std::unique_ptr<WindowResizeService> service = std::make_unique<WindowResizeService>(
      testing::gateWith(std::make_shared<testing::FakeProbe>()), discovery,
      std::make_shared<X11WindowSizeChanger>(),
      std::make_shared<DisplayScaleViewportSizer>(std::make_shared<X11DisplayListing>()), logger);
};

TEST_F(X11WindowResizeTest, ResizesToTheViewportAndRestoresTheExactGeometry) {
  TestWindow window =
      launch({.title = "Resize", .width = 400, .height = 300, .position = {{300, 200}}});
  const Geometry original = geometryOf(window);
  ASSERT_EQ(original.width, 400);
  prepare(window);
  auto result = service->resize(800, 600);
  ASSERT_TRUE(result.has_value());
  // Target, applied and capture sizes all equal 800x600 for a plain window, and the position is
  // kept while only the size changes.
  EXPECT_EQ(*result, (WindowResizeResult{{800, 600}, {800, 600}, {800, 600}}));
  EXPECT_EQ(geometryOf(window), (Geometry{original.x, original.y, 800, 600}));
  ASSERT_TRUE(service->restore());
  EXPECT_EQ(geometryOf(window), original);
  // The logger must hold exactly three info lines: the recorded original size, the restore request
  // and the completed restore.
  EXPECT_EQ(logger->lines, (std::vector<std::string>{
                               "info: Fenstergröße: Ausgangsgröße 400x300 erfasst",
                               "info: Fenstergröße: Restore angefordert 400x300, AX 400x300",
                               "info: Fenstergröße: Ausgangsgröße 400x300 wiederhergestellt"}));
}

TEST_F(X11WindowResizeTest, RestoresThePlaceOfAWindowTheWindowManagerMoved) {
  // Growing at the screen's lower right pushes the window off screen; wherever the window
  // manager puts it, the restore brings it back.
  TestWindow window =
      launch({.title = "Corner", .width = 300, .height = 200, .position = {{1550, 820}}});
  const Geometry original = geometryOf(window);
  prepare(window);
  // The grown window may be clamped or moved by the window manager, so the applied size is checked
  // against the live geometry rather than the requested 1200x900.
  auto result = service->resize(1200, 900);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->appliedSize, (WindowSize{geometryOf(window).width, geometryOf(window).height}));
  ASSERT_TRUE(service->restore());
  EXPECT_EQ(geometryOf(window), original);
}

TEST_F(X11WindowResizeTest, WindowWithSizeIncrementsReportsTheSizeItTook) {
  // Base size and increments 7 x 13, like a terminal's cells.
  TestWindow window = launch({.title = "Terminal",
                              .width = 322,
                              .height = 247,
                              .position = {{100, 100}},
                              .sizeIncrement = {{7, 13}}});
  const Geometry original = geometryOf(window);
  prepare(window);
  auto result = service->resize(800, 600);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->targetSize, (WindowSize{800, 600}));
  // Sizes snap to whole increments at or below the target: 798 is 114 steps of 7 and 598 is 46
  // steps of 13, while the next steps, 805 and 611, would overshoot 800 and 600.
  EXPECT_EQ(result->appliedSize, (WindowSize{798, 598}));
  EXPECT_EQ(result->captureSize, (WindowSize{798, 598}));
  const Geometry now = geometryOf(window);
  EXPECT_EQ((WindowSize{now.width, now.height}), result->appliedSize);
  ASSERT_TRUE(service->restore());
  EXPECT_EQ(geometryOf(window), original);
}

TEST_F(X11WindowResizeTest, ClosedWindowFailsTheResizeAndTheRestore) {
  TestWindow window = launch({.title = "Closing", .position = {{200, 600}}});
  prepare(window);
  ASSERT_TRUE(service->resize(500, 400));
  // Once the window is closed, both resize and restore report it unavailable; a resize after that
  // failed restore reports invalidSize instead, and the test fixes that order.
  ASSERT_TRUE(window.close());
  EXPECT_EQ(service->resize(600, 400), std::unexpected(WindowResizeError::windowUnavailable));
  EXPECT_EQ(service->restore(), std::unexpected(WindowResizeError::windowUnavailable));
  EXPECT_EQ(service->resize(600, 400), std::unexpected(WindowResizeError::invalidSize));
}

TEST_F(X11WindowResizeTest, DisplaysAreTheMonitorsAtScaleOne) {
  X11DisplayListing listing;
  auto displays = listing.activeDisplays();
  ASSERT_TRUE(displays.has_value());
  // The test display has one monitor at the origin, exactly the display's configured size.
  ASSERT_EQ(displays->size(), 1u);
  const DisplayDescription& display = displays->front();
  EXPECT_EQ(display.bounds,
            (DisplayRect{0, 0, test::X11Display::kWidth, test::X11Display::kHeight}));
  ASSERT_TRUE(display.screen.has_value());
  EXPECT_EQ(display.screen->backingScale, 1.0);
  // The visible frame may be smaller than the bounds but must lie wholly inside the screen.
  const DisplayRect& visible = display.screen->visibleFrame;
  EXPECT_GE(visible.x, 0);
  EXPECT_GE(visible.y, 0);
  EXPECT_GT(visible.width, 0);
  EXPECT_GT(visible.height, 0);
  EXPECT_LE(visible.x + visible.width, test::X11Display::kWidth);
  EXPECT_LE(visible.y + visible.height, test::X11Display::kHeight);
}

}  // namespace
}  // namespace tw::host
