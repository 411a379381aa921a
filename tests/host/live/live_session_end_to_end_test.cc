// Whole sessions of the sequential host with the real core library behind the transport
// and the test client as the tablet, in a private network namespace; discovery, capture,
// encoder results, injector and resizer are fakes.
#include <algorithm>
#include <thread>

#include "tests/host/live/live_tablet_fixture.h"
#include "tests/support/media_samples.h"

namespace tw::host {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using protocol::Message;
using tw::test::length_prefixed_nal;
using tw::test::valid_avcc;

class LiveSessionEndToEndTest : public testing::LiveTabletTest {
 protected:
  void SetUp() override {
    LiveTabletTest::SetUp();
    if (IsSkipped()) return;
    encoders_->result = [](const CapturedWindowFrame& frame) -> EncodedVideoResult {
      EncodedVideoFrame out;
      out.width = 1280;
      out.height = 800;
      out.presentationTimeMicroseconds = frame.presentationTimeMicroseconds;
      out.isKeyFrame = frame.sequence == 0;
      if (out.isKeyFrame) out.parameterSets = {{0x67, 0x42}, {0x68, 0xCE}};
      out.codecConfiguration = valid_avcc();
      out.lengthPrefixedData = length_prefixed_nal(frame.sequence == 0 ? 3000 : 200);
      return out;
    };
    startHost([this](const PermissionGate&) {
      return LivePlatformServices{discovery_, capture_, encoders_, injector_, resizer_};
    });
  }

  // Lists the two fake windows and selects `window`.
  asio::awaitable<std::optional<protocol::Uint128>> listAndSelect(test::TestClient& client,
                                                                  std::string window) {
    const auto windows = co_await listWindows(client);
    const std::vector<protocol::WindowRef> expected{{"x11-v1:w1", "Terminal"},
                                                    {"x11-v1:w2", "Editor"}};
    EXPECT_EQ(windows, std::optional(expected));
    co_return co_await select(client, window);
  }

  // Runs `work` on a thread of its own, as the capture's delivery thread would.
  static void onDeliveryThread(std::function<void()> work) { std::thread(std::move(work)).join(); }

  std::shared_ptr<testing::FakeDiscovery> discovery_ = std::make_shared<testing::FakeDiscovery>();
  std::shared_ptr<testing::FakeCapture> capture_ = std::make_shared<testing::FakeCapture>();
  std::shared_ptr<testing::FakeEncoders> encoders_ = std::make_shared<testing::FakeEncoders>();
  std::shared_ptr<testing::FakeInjector> injector_ = std::make_shared<testing::FakeInjector>();
  std::shared_ptr<testing::FakeResizer> resizer_ = std::make_shared<testing::FakeResizer>();
};

CapturedWindowFrame frame(std::uint64_t sequence) {
  return CapturedWindowFrame{.sequence = sequence,
                             .presentationTimeMicroseconds = 5000 + 16'667 * sequence,
                             .size = {1280, 800},
                             .sizeChanged = sequence == 0,
                             .status = CaptureFrameStatus::complete};
}

TEST_F(LiveSessionEndToEndTest, WholeSessionThenTheNextTablet) {
  resizer_->result = {{1024, 768}, {1024, 768}, {1024, 768}};
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connectTablet();
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    const auto session = co_await listAndSelect(*client, "x11-v1:w2");
    CO_REQUIRE(session.has_value());

    onDeliveryThread([&] {
      for (std::uint64_t i = 0; i < 3; ++i) capture_->deliver(frame(i));
    });
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                 std::optional<Message>(protocol::VideoConfig{*session, protocol::VideoCodec::H264,
                                                              1280, 800, valid_avcc()}));
    for (std::uint64_t i = 0; i < 3; ++i) {
      CO_EXPECT_EQ(
          co_await client_receive(*client, Channel::Video),
          std::optional<Message>(protocol::VideoFrame{*session, i, 5000 + 16'667 * i, i == 0,
                                                      length_prefixed_nal(i == 0 ? 3000 : 200)}));
    }

    CO_REQUIRE(co_await client_send(*client, protocol::PointerInput{*session, 1, 65535, 65535}));
    CO_REQUIRE(co_await client_send(*client, protocol::Resize{*session, 1024, 768}));
    CO_REQUIRE(co_await eventually(
        [&] { return resizer_->calls().size() >= 2 && injector_->calls().size() >= 2; }));
    EXPECT_EQ(injector_->calls(), (std::vector<std::string>{"focus", "move 639,479"}));

    CO_REQUIRE(co_await client_send(
        *client, protocol::EndSession{*session, protocol::SessionEndReason::Reason0}));
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<Message>(protocol::SessionEnded{*session}));
    EXPECT_EQ(resizer_->calls(),
              (std::vector<std::string>{"prepare x11-v1:w2", "resize 1024x768", "restore"}));
    EXPECT_EQ(
        capture_->calls(),
        (std::vector<std::string>{"start x11-v1:w2", "updateResolution 1024x768", "endSession"}));

    // The tablet goes away mid-stream; the host serves the next one.
    const auto second = co_await listAndSelect(*client, "x11-v1:w1");
    CO_REQUIRE(second.has_value());
    onDeliveryThread([&] { capture_->deliver(frame(0)); });
    const auto config = co_await client_receive(*client, Channel::Video);
    EXPECT_TRUE(config && std::holds_alternative<protocol::VideoConfig>(*config));
    client->close(0);

    auto next = co_await connectTablet();
    CO_REQUIRE(next.has_value());
    CO_REQUIRE(co_await negotiate(*next));
    const auto third = co_await listAndSelect(*next, "x11-v1:w1");
    CO_REQUIRE(third.has_value());
    EXPECT_NE(*third, *second);
    // The vanished session's window was restored and its capture ended.
    EXPECT_EQ(resizer_->calls().back(), "prepare x11-v1:w1");
    const auto restores = std::ranges::count(resizer_->calls(), std::string("restore"));
    EXPECT_EQ(restores, 2);
  });
}

// A tablet that ends its session and connects again at once is served every time: the
// ending session's endpoint neither takes the new connection nor closes it, and the next
// session's listener brings it in. Each round is a whole session, closed by the tablet.
TEST_F(LiveSessionEndToEndTest, FiftySessionsBackToBackAreAllServed) {
  constexpr int kSessions = 50;
  run(
      [&]() -> asio::awaitable<void> {
        for (int round = 0; round < kSessions; ++round) {
          SCOPED_TRACE("session " + std::to_string(round));
          auto client = co_await connectTablet();
          CO_REQUIRE(client.has_value());
          CO_REQUIRE(co_await negotiate(*client));
          const auto windows = co_await listWindows(*client);
          CO_REQUIRE(windows.has_value());
          const auto session = co_await select(*client, round % 2 == 0 ? "x11-v1:w1" : "x11-v1:w2");
          CO_REQUIRE(session.has_value());
          onDeliveryThread([&] { capture_->deliver(frame(0)); });
          const auto config = co_await client_receive(*client, Channel::Video);
          CO_REQUIRE(config && std::holds_alternative<protocol::VideoConfig>(*config));
          const auto first = co_await client_receive(*client, Channel::Video);
          CO_REQUIRE(first && std::holds_alternative<protocol::VideoFrame>(*first));
          CO_REQUIRE(co_await client_send(*client, protocol::PointerInput{*session, 1, 100, 100}));
          CO_REQUIRE(co_await client_send(
              *client, protocol::EndSession{*session, protocol::SessionEndReason::Reason0}));
          CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                       std::optional<Message>(protocol::SessionEnded{*session}));
          client->close(0);
        }
      },
      std::chrono::seconds(120));
  // Every connection the host closed would be named in its log: here it closed none.
  EXPECT_EQ(closedAttemptLines(), std::vector<std::string>{});
}

// A connection attempt the host closes without serving it gets a log line that says why.
TEST_F(LiveSessionEndToEndTest, AClosedAttemptIsLoggedWithItsReason) {
  run([&]() -> asio::awaitable<void> {
    test::TestClientOptions stranger;  // a certificate of its own, not the paired one
    auto refused = co_await test::TestClient::connect(
        io_, test::ipv4_address(test::kHostAddress, kPort), stranger, 10s);
    EXPECT_FALSE(refused.has_value());
    auto client = co_await connectTablet();
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    CO_REQUIRE(co_await eventually([&] { return !closedAttemptLines().empty(); }));
    EXPECT_EQ(closedAttemptLines(),
              std::vector<std::string>{"Live-Session: Verbindungsversuch geschlossen "
                                       "(handshake_failed)"});
  });
}

TEST_F(LiveSessionEndToEndTest, PauseRemovesTheListenerUntilResume) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connectTablet();
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    const auto session = co_await listAndSelect(*client, "x11-v1:w1");
    CO_REQUIRE(session.has_value());
    std::thread([&] { host_->pause(); }).join();
    // The session was stopped: its window restored, its capture ended, its listener gone.
    EXPECT_EQ(resizer_->calls().back(), "restore");
    EXPECT_EQ(capture_->calls().back(), "endSession");
    const auto closed = co_await client->wait_closed(5000ms);
    EXPECT_TRUE(closed.has_value());
    test::TestClientOptions options;
    options.certificate = client_certificate_;
    auto refused = co_await test::TestClient::connect(
        io_, test::ipv4_address(test::kHostAddress, kPort), options, 300ms);
    EXPECT_FALSE(refused.has_value()) << "no listener while paused";
    host_->resume();
    auto next = co_await connectTablet();
    CO_REQUIRE(next.has_value());
    CO_REQUIRE(co_await negotiate(*next));
  });
}

// The host reports a failure with an "error" command; the tablet gets the protocol error
// before the connection closes.
TEST_F(LiveSessionEndToEndTest, EncoderFailureReachesTheTabletAsInternal) {
  encoders_->result = [](const CapturedWindowFrame&) -> EncodedVideoResult {
    return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  };
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connectTablet();
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    const auto session = co_await listAndSelect(*client, "x11-v1:w1");
    CO_REQUIRE(session.has_value());
    onDeliveryThread([&] { capture_->deliver(frame(0)); });
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<Message>(
                     protocol::ProtocolErrorMessage{protocol::ProtocolErrorCode::Internal}));
    // And the next tablet is served.
    auto next = co_await connectTablet();
    CO_REQUIRE(next.has_value());
    CO_REQUIRE(co_await negotiate(*next));
  });
}

}  // namespace
}  // namespace tw::host
