// A whole live session with the real X11 layer and the real encoder: Xvfb with openbox and
// tw-test-window, the FFmpeg software encoder, the real core library and the test tablet.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "host/app/live_platform.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "tests/host/live/live_tablet_fixture.h"
#include "tests/host/live/live_test_support.h"
#include "tests/support/video_decode.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_input_log.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::host {
namespace {

using protocol::Channel;

constexpr char kTitle[] = "Tellwind Live X11";

// Each test gets a fresh test window, its own input log and a host started on the X11 platform
// with a software FFmpeg encoder. TearDown runs the base fixture's teardown first, then closes the
// window and deletes the log.
class LiveX11Test : public testing::LiveTabletTest {
 protected:
  void SetUp() override {
    LiveTabletTest::SetUp();
    // When the base fixture skips the test, nothing X11-related is started and window_ stays
    // empty.
    if (IsSkipped()) return;
    test::X11Display::shared();
    // The process ID in the path keeps concurrent test processes apart. Removing any leftover file
    // first stops stale entries from an earlier process with the same ID from satisfying logged().
    inputLog_ = "/tmp/tw-live-x11-input-" + std::to_string(getpid()) + ".log";
    std::remove(inputLog_.c_str());
    auto window = test::TestWindow::launch({.title = kTitle,
                                            .width = 320,
                                            .height = 240,
                                            .position = {{200, 150}},
                                            .inputLog = inputLog_});
    ASSERT_TRUE(window.has_value()) << window.error();
    window_.emplace(std::move(*window));
    // One probe, built with true, serves as the accessibility check and as both checks of the
    // permission gate.
    const auto probe = std::make_shared<testing::FixedProbe>(true);
    encoders_ = std::make_shared<platform::ffmpeg::FfmpegSessionFactory>(
        VideoEncoderBackend::software, *logger_);
    startHost(app::x11LivePlatform(logger_, probe, encoders_), PermissionGate(probe, probe));
  }

  void TearDown() override {
    LiveTabletTest::TearDown();
    window_.reset();
    std::remove(inputLog_.c_str());
  }

  // Re-reads the whole log on each call, which makes it fit for polling. It returns true when any
  // entry has the given kind and its first value equals first. Entries without values never match.
  bool logged(const std::string& kind, std::int64_t first) {
    const auto entries = test::readInputLog(inputLog_);
    return std::ranges::any_of(entries, [&](const test::InputLogEntry& entry) {
      return entry.kind == kind && !entry.values.empty() && entry.values[0] == first;
    });
  }

  // Kept so that the test can require that the session logged no errors.
  std::shared_ptr<testing::RecordingLogger> logger_ = std::make_shared<testing::RecordingLogger>();
  std::shared_ptr<platform::ffmpeg::FfmpegSessionFactory> encoders_;
  std::optional<test::TestWindow> window_;
  std::string inputLog_;
};

TEST_F(LiveX11Test, TabletSeesTheWindowAndDrivesIt) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connectTablet();
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    const auto windows = co_await listWindows(*client);
    CO_REQUIRE(windows.has_value());
    // Listed as the application's name, a dash and the window's title.
    const auto listed = std::ranges::find_if(*windows, [](const protocol::WindowRef& window) {
      // The separator is an em dash (U+2014) with a space on each side, so a plain hyphen would
      // not match.
      return window.title.ends_with(std::string(" \u2014 ") + kTitle);
    });
    CO_REQUIRE(listed != windows->end());
    EXPECT_TRUE(listed->id.starts_with("x11-v1:"));
    const auto session = co_await select(*client, listed->id);
    CO_REQUIRE(session.has_value());

    // The first frame shows the window's four quadrants.
    const auto config = co_await client_receive(*client, Channel::Video, std::chrono::seconds(10));
    // A timeout or a message of another kind leaves the pointer null, and CO_REQUIRE then ends the
    // coroutine.
    const auto* videoConfig = config ? std::get_if<protocol::VideoConfig>(&*config) : nullptr;
    CO_REQUIRE(videoConfig != nullptr);
    EXPECT_EQ(videoConfig->session_id, *session);
    EXPECT_EQ(videoConfig->codec, protocol::VideoCodec::H264);
    EXPECT_EQ(videoConfig->width, 320u);
    EXPECT_EQ(videoConfig->height, 240u);
    const auto first = co_await client_receive(*client, Channel::Video, std::chrono::seconds(10));
    const auto* frame = first ? std::get_if<protocol::VideoFrame>(&*first) : nullptr;
    CO_REQUIRE(frame != nullptr);
    // The first frame must be sequence 0 and a key frame, because a freshly created H.264 decoder
    // can only start from a key frame.
    EXPECT_EQ(frame->sequence, 0u);
    EXPECT_TRUE(frame->key_frame);
    auto decoder = test::VideoDecoder::create(HardwareVideoCodec::h264, videoConfig->codec_config);
    CO_REQUIRE(decoder.has_value());
    auto pictures = (*decoder)->decode(frame->data);
    CO_REQUIRE(pictures.has_value() && pictures->size() == 1);
    const auto& picture = pictures->front();
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    // Each point is the centre of one quadrant of the 320×240 window. 80 and 240 are the middles
    // of the two 160-pixel halves, and 60 and 180 are the middles of the two 120-pixel halves.
    for (const auto& [x, y] : {std::pair{80, 60}, {240, 60}, {80, 180}, {240, 180}}) {
      const auto expected = test::testPatternColour(x, y, 320, 240);
      // Rows are picture.width pixels of four bytes each, in B, G, R, A order. For (240, 180) the
      // offset is (180·320 + 240)·4 = 231360.
      const std::uint8_t* pixel = picture.bgra.data() + (y * picture.width + x) * 4;
      // A tolerance of 24 per channel absorbs lossy H.264 coding and the conversion between YUV
      // and RGB.
      EXPECT_NEAR(pixel[2], expected.red, 24) << x << "," << y;
      EXPECT_NEAR(pixel[1], expected.green, 24) << x << "," << y;
      EXPECT_NEAR(pixel[0], expected.blue, 24) << x << "," << y;
    }

    // A click in the middle and the key "a" (HID 0x04, X keycode 38) reach the window.
    using protocol::ButtonState;
    using protocol::PointerButton;
    // Sequence numbers 1 to 4 rise across the pointer and keyboard messages of the one session.
    CO_REQUIRE(co_await client_send(
        *client, protocol::PointerInput{*session, 1, 32767, 32767, PointerButton::Primary,
                                        ButtonState::Pressed}));
    CO_REQUIRE(co_await client_send(
        *client, protocol::PointerInput{*session, 2, 32767, 32767, PointerButton::Primary,
                                        ButtonState::Released}));
    CO_REQUIRE(co_await client_send(
        *client,
        protocol::KeyboardInput{*session, 3, 0x04, protocol::KeyState::Pressed, 0, false}));
    CO_REQUIRE(co_await client_send(
        *client,
        protocol::KeyboardInput{*session, 4, 0x04, protocol::KeyState::Released, 0, false}));
    // Injection happens after the send returns, so the test polls the window's log for up to ten
    // seconds. Button 1 is the primary button.
    const bool reached = co_await eventually(
        [&] {
          return logged("button-press", 1) && logged("button-release", 1) &&
                 logged("key-press", 38) && logged("key-release", 38);
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(reached) << "input log: " << test::readInputLog(inputLog_).size() << " lines";

    CO_REQUIRE(co_await client_send(
        *client, protocol::EndSession{*session, protocol::SessionEndReason::Reason0}));
    // Frames may still be on their way; the end of the session follows on the control stream.
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<protocol::Message>(protocol::SessionEnded{*session}));
    // Any error the host logs during the session fails the test, even when every exchange
    // succeeded.
    EXPECT_TRUE(logger_->errors().empty());
  });
}

}  // namespace
}  // namespace tw::host
