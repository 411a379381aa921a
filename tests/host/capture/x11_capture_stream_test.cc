// Capturing real windows on the test display through the capture service and the X11 stream.
#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/res.h>

#include <algorithm>
#include <future>
#include <thread>

#include "host/platform/x11/common/x11_reply.h"
#include "tests/host/capture/x11_capture_fixture.h"
#include "tests/support/x11_client.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::platform::x11 {
namespace {

using host::CapturedWindowFrame;
using host::CaptureFrameStatus;
using host::WindowCaptureEndReason;
using host::testing::RecordingConsumer;
using test::TestWindow;
using test::TestWindowOptions;

// Launches a test window with the given options; a failed launch is recorded as a test failure
// carrying the error.
TestWindow launch(TestWindowOptions options) {
  auto window = TestWindow::launch(options);
  if (!window) ADD_FAILURE() << window.error();
  return std::move(*window);
}

// Checks the frame against the test pattern at points away from the quadrant borders.
void expectPattern(const CapturedWindowFrame& frame) {
  // An ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_NE(frame.pixelBuffer, nullptr);
  const auto& b = *frame.pixelBuffer;
  // A frame at another resolution carries the window's image, scaled later by the encoder.
  if (!b.scalesToFrameSize()) {
    // Otherwise the buffer must hold exactly the frame's size.
    ASSERT_EQ(b.width(), frame.size.width);
    ASSERT_EQ(b.height(), frame.size.height);
  }
  const int w = b.width();
  const int h = b.height();
  // Four quadrant centres plus two points 2% in from opposite corners, which catch an offset or a
  // missing edge; for a 300 x 200 buffer these are x 75, 225, 6, 294 and y 50, 150, 4, 196.
  for (const auto& [fx, fy] : {std::pair{0.25, 0.25},
                               {0.75, 0.25},
                               {0.25, 0.75},
                               {0.75, 0.75},
                               std::pair{0.02, 0.02},
                               {0.98, 0.98}}) {
    const int x = static_cast<int>(fx * w);
    const int y = static_cast<int>(fy * h);
    // Each pixel is four bytes in blue, green, red, alpha order, and rows are stride bytes apart,
    // which may be more than the width times four.
    const std::uint8_t* p = b.pixels() + y * b.stride() + x * 4;
    EXPECT_EQ((test::PatternColour{p[2], p[1], p[0]}), test::testPatternColour(x, y, w, h))
        << x << "," << y << " of " << w << "x" << h;
    // Every captured pixel must be fully opaque.
    EXPECT_EQ(p[3], 0xFF);
  }
}

// Services plus a recording consumer for one capture; frames arrive on another thread, so every
// read of the consumer takes its mutex.
struct Capture {
  testing::X11Services services;
  std::shared_ptr<RecordingConsumer> consumer = std::make_shared<RecordingConsumer>();

  void start(const std::string& title) {
    // idOf runs a fresh discovery, so the id belongs to the latest snapshot, the only one start
    // can resolve.
    const auto id = services.idOf(title);
    ASSERT_FALSE(id.empty()) << title;
    ASSERT_TRUE(services.capture->start(id, consumer));
  }
  // Waits until at least index + 1 frames are recorded; at() rather than [] turns a timed-out wait
  // into an exception instead of a read past the end.
  CapturedWindowFrame frame(std::size_t index) {
    EXPECT_TRUE(consumer->waitFrames(index + 1));
    std::lock_guard lock(consumer->mutex);
    return consumer->frames.at(index);
  }
  std::size_t frameCount() {
    std::lock_guard lock(consumer->mutex);
    return consumer->frames.size();
  }
  // Waits for a frame that satisfies `want`, returning it.
  std::optional<CapturedWindowFrame> waitFor(
      const std::function<bool(const CapturedWindowFrame&)>& want) {
    std::optional<CapturedWindowFrame> found;
    // On each poll, scans the recorded frames in arrival order and keeps the first match; if the
    // wait gives up, found stays empty.
    test::waitUntil([&] {
      std::lock_guard lock(consumer->mutex);
      for (const auto& f : consumer->frames) {
        if (want(f)) {
          found = f;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

// The cover, 400 x 300 at 50, 50, spans 50 to 450 by 50 to 350 and so hides the covered window's
// whole area of 100 to 400 by 100 to 300, yet the capture must show the covered window's pattern.
TEST(X11CaptureStream, CoveredWindowCapturesItsOwnPixels) {
  Capture capture;
  auto covered = launch({.title = "unten",
                         .windowClass = "CapCovered",
                         .width = 300,
                         .height = 200,
                         .position = std::pair{100, 100}});
  auto cover = launch({.title = "oben",
                       .windowClass = "CapCover",
                       .width = 400,
                       .height = 300,
                       .position = std::pair{50, 50}});
  test::X11TestClient client;
  client.activate(cover.window());
  // Listed titles use the window class as the application name, followed by the window title.
  capture.start("CapCovered \u2014 unten");
  const auto first = capture.frame(0);
  // The first frame has sequence 0 and reports a size change.
  EXPECT_EQ(first.sequence, 0u);
  EXPECT_TRUE(first.sizeChanged);
  EXPECT_EQ(first.status, CaptureFrameStatus::complete);
  EXPECT_EQ(first.size, (host::CaptureSize{300, 200}));
  expectPattern(first);
  EXPECT_TRUE(capture.services.capture->stop());
  // stop ends the capture once, with the reason stopped.
  EXPECT_EQ(capture.consumer->ends, std::vector{WindowCaptureEndReason::stopped});
}

TEST(X11CaptureStream, StillWindowSendsOneFrameThenNothing) {
  Capture capture;
  auto still = launch({.title = "still", .windowClass = "CapStill"});
  capture.start("CapStill \u2014 still");
  const auto first = capture.frame(0);
  expectPattern(first);
  // An idle window produces no damage, so no frame follows. (Absence can only be observed
  // over some time; a quarter second is many frame intervals.)
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // Still only the first frame.
  EXPECT_EQ(capture.frameCount(), 1u);
  // Ending the session gives the end reason sessionEnded instead of stopped.
  EXPECT_TRUE(capture.services.capture->endSession());
  EXPECT_EQ(capture.consumer->ends, std::vector{WindowCaptureEndReason::sessionEnded});
}

TEST(X11CaptureStream, ResizeAndResolutionChangeGiveFramesOfTheNewSize) {
  Capture capture;
  auto window =
      launch({.title = "wachsen", .windowClass = "CapResize", .width = 320, .height = 240});
  capture.start("CapResize \u2014 wachsen");
  expectPattern(capture.frame(0));
  test::X11TestClient client;
  client.resize(window.window(), 480, 360);
  // waitFor returns the first frame at the new size, which is where the size changed, so that
  // frame must carry sizeChanged.
  const auto resized = capture.waitFor([](const auto& f) {
    return f.size == host::CaptureSize{480, 360};
  });
  ASSERT_TRUE(resized);
  EXPECT_TRUE(resized->sizeChanged);
  // The client redraws after the resize: a later frame shows the pattern at the new size.
  const auto redrawn = capture.waitFor([](const auto& f) {
    if (f.size != host::CaptureSize{480, 360} || !f.pixelBuffer) return false;
    // Pixel 400, 300 lies in the bottom-right quadrant of 480 x 360 (x above 240, y above 180);
    // the earliest frames at the new size may not show the redrawn pattern yet.
    const auto* p = f.pixelBuffer->pixels() + 300 * f.pixelBuffer->stride() + 400 * 4;
    return p[0] == 255 && p[1] == 255 && p[2] == 255;  // bottom-right quadrant white
  });
  ASSERT_TRUE(redrawn);
  expectPattern(*redrawn);

  // A lower output resolution changes the reported frame size, while the buffer stays at the
  // window's 480 x 360 and is marked for scaling, so the pattern is checked at the buffer's own
  // size.
  ASSERT_TRUE(capture.services.capture->updateResolution(240, 180));
  const auto scaled = capture.waitFor([](const auto& f) {
    return f.size == host::CaptureSize{240, 180};
  });
  ASSERT_TRUE(scaled);
  EXPECT_TRUE(scaled->sizeChanged);
  ASSERT_TRUE(scaled->pixelBuffer);
  EXPECT_TRUE(scaled->pixelBuffer->scalesToFrameSize());
  EXPECT_EQ(scaled->pixelBuffer->width(), 480);
  EXPECT_EQ(scaled->pixelBuffer->height(), 360);
  expectPattern(*scaled);
  // A request for 9000 x 600 is refused with streamUpdateFailed.
  EXPECT_EQ(capture.services.capture->updateResolution(9000, 600).error(),
            host::WindowCaptureError::streamUpdateFailed);
}

// Minimising yields exactly one suspended frame without pixels; showing the window again brings
// complete frames back.
TEST(X11CaptureStream, MinimisedWindowIsSuspendedOnceUntilMappedAgain) {
  Capture capture;
  auto window = launch({.title = "weg", .windowClass = "CapMinimise"});
  capture.start("CapMinimise \u2014 weg");
  expectPattern(capture.frame(0));
  test::X11TestClient client;
  client.minimize(window.window());
  const auto suspended =
      capture.waitFor([](const auto& f) { return f.status == CaptureFrameStatus::suspended; });
  ASSERT_TRUE(suspended);
  EXPECT_EQ(suspended->pixelBuffer, nullptr);
  client.activate(window.window());
  const auto back = capture.waitFor([&](const auto& f) {
    // Only frames after the suspended one count, so complete frames from before minimising don't
    // match.
    return f.sequence > suspended->sequence && f.status == CaptureFrameStatus::complete;
  });
  ASSERT_TRUE(back);
  expectPattern(*back);
  std::size_t suspendedFrames = 0;
  {
    std::lock_guard lock(capture.consumer->mutex);
    for (const auto& f : capture.consumer->frames) {
      suspendedFrames += f.status == CaptureFrameStatus::suspended;
    }
  }
  EXPECT_EQ(suspendedFrames, 1u);
}

TEST(X11CaptureStream, ClosingTheWindowEndsTheCaptureAsUnavailable) {
  Capture capture;
  auto window = launch({.title = "zu", .windowClass = "CapClose"});
  capture.start("CapClose \u2014 zu");
  expectPattern(capture.frame(0));
  ASSERT_TRUE(window.close());
  ASSERT_TRUE(capture.consumer->waitEnd());
  EXPECT_EQ(capture.consumer->ends, std::vector{WindowCaptureEndReason::windowUnavailable});
  EXPECT_FALSE(capture.services.capture->isCapturing());
}

TEST(X11CaptureStream, AnimatedWindowStreamsFramesInOrder) {
  Capture capture;
  auto window = launch({.title = "bewegt", .windowClass = "CapAnimated", .animate = true});
  capture.start("CapAnimated \u2014 bewegt");
  // 62 frames give two 60-frame spans for the rate check below.
  ASSERT_TRUE(capture.consumer->waitFrames(62)) << capture.frameCount() << " frames";
  ASSERT_TRUE(capture.services.capture->stop());
  std::lock_guard lock(capture.consumer->mutex);
  const auto& frames = capture.consumer->frames;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // Sequence numbers rise by exactly one, timestamps strictly increase and the size never
    // changes after the first frame.
    EXPECT_EQ(frames[i].sequence, frames[i - 1].sequence + 1);
    EXPECT_GT(frames[i].presentationTimeMicroseconds, frames[i - 1].presentationTimeMicroseconds);
    EXPECT_FALSE(frames[i].sizeChanged);
  }
  // Frames follow damage, never more than 60 of them in any one second.
  for (std::size_t i = 60; i < frames.size(); ++i) {
    // Frames i - 60 and i are 60 intervals apart; with no more than 60 frames per second they must
    // be at least one second, 1,000,000 microseconds, apart.
    EXPECT_GE(frames[i].presentationTimeMicroseconds - frames[i - 60].presentationTimeMicroseconds,
              1'000'000u)
        << i;
  }
}

// The colour of the frame's pixel at x, y as R, G, B.
test::PatternColour colourAt(const CapturedWindowFrame& frame, int x, int y) {
  const auto& b = *frame.pixelBuffer;
  // Uses the same four-byte blue, green, red, alpha layout as expectPattern.
  const std::uint8_t* p = b.pixels() + y * b.stride() + x * 4;
  return {p[2], p[1], p[0]};
}

// Popup menus that the window opens are composed into its picture, but only within the window's
// own 400 x 300 area.
TEST(X11CaptureStream, TheWindowsOwnPopupMenuIsInThePictureClippedToTheWindow) {
  Capture capture;
  auto window = launch({.title = "menu",
                        .windowClass = "CapPopup",
                        .width = 400,
                        .height = 300,
                        .position = std::pair{200, 150}});
  capture.start("CapPopup \u2014 menu");
  const auto before = capture.frame(0);
  expectPattern(before);
  auto connection = std::move(*X11Connection::open());
  // The window's origin on the root window, in whose coordinates clicks are given; it can differ
  // from the requested position.
  auto origin = fetchReply(
      connection->get(), xcb_translate_coordinates_reply,
      xcb_translate_coordinates(connection->get(), window.window(), connection->root(), 0, 0));
  ASSERT_TRUE(origin);
  // A right-click near the right edge: the menu (140 wide, three items 24 high) opens one
  // pixel right of and below it and reaches 41 pixels past the window's edge.
  test::X11TestClient client;
  // Button 3 at window point 300, 200: the menu spans x 301 to 440, beyond the window's width of
  // 400, with items at y 201 to 224, 225 to 248 and 249 to 272.
  client.click(origin->dst_x + 300, origin->dst_y + 200, 3);
  const test::PatternColour firstItem{0xe0, 0xe0, 0xe0};
  const test::PatternColour secondItem{0xc0, 0xc0, 0xff};
  const auto shown = capture.waitFor([&](const CapturedWindowFrame& f) {
    // Point 351, 213 is inside the first item, and 398, 237 is inside the second item, just short
    // of the window's right edge.
    return f.pixelBuffer && colourAt(f, 351, 213) == firstItem &&
           colourAt(f, 398, 237) == secondItem;
  });
  ASSERT_TRUE(shown) << "the menu never appeared in the picture";
  EXPECT_EQ(shown->size, (host::CaptureSize{400, 300}));
  // Beside and below the menu the window's own pixels stay.
  EXPECT_EQ(colourAt(*shown, 300, 120), test::testPatternColour(300, 120, 400, 300));
  EXPECT_EQ(colourAt(*shown, 351, 290), test::testPatternColour(351, 290, 400, 300));

  // Choosing an item closes the menu: the picture is the window's own again.
  client.click(origin->dst_x + 351, origin->dst_y + 237, 1);
  const auto closed = capture.waitFor([&](const CapturedWindowFrame& f) {
    // Frames from before the menu appeared also show the pattern at 380, 213, so only later frames
    // count.
    return f.sequence > shown->sequence && f.pixelBuffer &&
           colourAt(f, 380, 213) == test::testPatternColour(380, 213, 400, 300);
  });
  ASSERT_TRUE(closed) << "the closed menu stayed in the picture";
  expectPattern(*closed);
  EXPECT_TRUE(capture.services.capture->stop());
}

// The X11 streams, with a start that returns only after a delay, as on two busy cores.
class SlowStart final : public host::WindowCaptureStream {
 public:
  explicit SlowStart(std::shared_ptr<host::WindowCaptureStream> inner) : inner_(std::move(inner)) {}
  // The inner stream starts first and only then is the delay added, so it falls after the stream
  // has started but before start returns to the capture service; the inner result passes through
  // unchanged.
  std::expected<void, host::WindowCaptureStreamError> start() override {
    auto started = inner_->start();
    // Far longer than the stream's wait for a quiet first image.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return started;
  }
  std::expected<void, host::WindowCaptureStreamError> stop() override { return inner_->stop(); }
  void beginDelivery() override { inner_->beginDelivery(); }

 private:
  std::shared_ptr<host::WindowCaptureStream> inner_;
};
// Wraps every stream made by the real X11 factory; a failure to make one is returned as it is.
class SlowStartFactory final : public host::WindowCaptureStreamCreating {
 public:
  std::expected<std::shared_ptr<host::WindowCaptureStream>, host::WindowCaptureStreamError>
  makeStream(const std::shared_ptr<const host::CaptureWindowReference>& window,
             host::CaptureStreamEventHandler handler) override {
    auto made = inner_.makeStream(window, std::move(handler));
    if (!made) return made;
    return std::make_shared<SlowStart>(std::move(*made));
  }

 private:
  X11CaptureStreamFactory inner_;
};

// The stream's first image must still arrive when start returns long after the window stopped
// changing.
TEST(X11CaptureStream, StillWindowSendsItsImageEvenWhenTheStartIsSlow) {
  testing::X11Services services;
  auto capture = host::SingleWindowCaptureService::create(services.gate.gate(), services.discovery,
                                                          std::make_shared<SlowStartFactory>());
  auto still = launch({.title = "langsam", .windowClass = "CapSlowStart"});
  const auto id = services.idOf("CapSlowStart \u2014 langsam");
  ASSERT_FALSE(id.empty());
  auto consumer = std::make_shared<RecordingConsumer>();
  ASSERT_TRUE(capture->start(id, consumer));
  // The window never changes, so this image is the only one it will ever send.
  ASSERT_TRUE(consumer->waitFrames(1));
  std::lock_guard lock(consumer->mutex);
  expectPattern(consumer->frames.front());
}

// The resource bases of all clients of the display.
std::vector<std::uint32_t> displayClients(xcb_connection_t* c) {
  // Sorted so that the list can be fed to set_difference; empty when the query fails.
  std::vector<std::uint32_t> bases;
  auto reply = fetchReply(c, xcb_res_query_clients_reply, xcb_res_query_clients(c));
  if (!reply) return bases;
  const auto* clients = xcb_res_query_clients_clients(reply.get());
  const int count = xcb_res_query_clients_clients_length(reply.get());
  for (int i = 0; i < count; ++i) bases.push_back(clients[i].resource_base);
  std::ranges::sort(bases);
  return bases;
}

TEST(X11CaptureStream, LostConnectionEndsTheCaptureAsFailed) {
  Capture capture;
  auto window = launch({.title = "getrennt", .windowClass = "CapLost"});
  const auto id = capture.services.idOf("CapLost \u2014 getrennt");
  ASSERT_FALSE(id.empty());
  auto killer = std::move(*X11Connection::open());
  xcb_connection_t* c = killer->get();
  // Negotiates the X-Resource extension version before querying clients; the reply is only
  // released.
  free(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
  // The clients present before the capture starts.
  const auto before = displayClients(c);
  ASSERT_TRUE(capture.services.capture->start(id, capture.consumer));
  expectPattern(capture.frame(0));
  std::vector<std::uint32_t> added;
  std::ranges::set_difference(displayClients(c), before, std::back_inserter(added));
  // The stream's own connection is the only one the start opened.
  ASSERT_EQ(added.size(), 1u);
  // Killing the client with that resource base closes the stream's connection to the server.
  xcb_kill_client(c, added.front());
  // The sync makes sure the server has processed the kill before the wait for the end begins.
  killer->sync();
  ASSERT_TRUE(capture.consumer->waitEnd());
  // The capture ends once, with streamFailed, and is no longer running.
  EXPECT_EQ(capture.consumer->ends, std::vector{WindowCaptureEndReason::streamFailed});
  EXPECT_FALSE(capture.services.capture->isCapturing());
  // The window itself lives on and can be captured again.
  auto again = std::make_shared<RecordingConsumer>();
  // The same id still resolves, since no discovery has run since it was listed.
  ASSERT_TRUE(capture.services.capture->start(id, again));
  EXPECT_TRUE(again->waitFrames(1));
  EXPECT_TRUE(capture.services.capture->stop());
}

// The handler stops the stream and releases the last reference to it on the stream's own thread;
// exchange makes only the first event do so.
TEST(X11CaptureStream, StreamReleasedFromItsOwnHandlerEndsSafely) {
  testing::X11Services services;
  auto window = launch({.title = "selbst", .windowClass = "CapSelfStop", .animate = true});
  std::shared_ptr<X11CaptureStream> stream;
  std::promise<void> released;
  stream = std::make_shared<X11CaptureStream>(window.window(), [&](host::CaptureStreamEvent) {
    // Stopped and destroyed on its own thread, while its loop is still inside this call.
    if (auto last = std::exchange(stream, nullptr)) {
      EXPECT_TRUE(last->stop());
      last.reset();
      released.set_value();
    }
  });
  // Kept so that start and beginDelivery can be called without touching stream, which the handler
  // may clear at any moment.
  auto* raw = stream.get();
  ASSERT_TRUE(raw->start());
  raw->beginDelivery();
  // The handler must run and release the stream within ten seconds.
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The thread goes on without the object: it must free the window's redirect on its own.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        auto probe = std::move(*X11Connection::open());
        xcb_connection_t* pc = probe->get();
        // Negotiates the Composite extension version before using its requests.
        free(xcb_composite_query_version_reply(pc, xcb_composite_query_version(pc, 0, 4), nullptr));
        // Only a redirected window has a pixmap to name.
        const xcb_pixmap_t pixmap = xcb_generate_id(pc);
        xcb_generic_error_t* error = xcb_request_check(
            pc, xcb_composite_name_window_pixmap_checked(pc, window.window(), pixmap));
        free(error);
        // Only whether an error came back matters.
        return error != nullptr;
      },
      std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tw::platform::x11
