// The viewer session against the core's live host, reached through its exported functions in a
// private network namespace; the test plays the host application (window list, selection, end).
#include "client/session/viewer_session.h"

#include <gtest/gtest.h>

#include "tests/client/session/viewer_live_fixture.h"

namespace tw::client {
namespace {

using namespace std::chrono_literals;
using bridge::testing::session_hex;
using testing::eventually;
using testing::Recorded;
using testing::requestIdOf;
using testing::ViewerSessionLive;

TEST_F(ViewerSessionLive, InputOnlyWhileStreamingWithOneSequenceAndOnlyTheHostsKeys) {
  const std::uint64_t host = start_host();
  Recorded recorded;
  run([&]() -> asio::awaitable<void> {
    auto options = co_await optionsFor(host);
    CO_REQUIRE(options.has_value());
    ViewerSession session(std::move(*options), recorded.callbacks());
    // Nothing goes out before a connection, let alone a selected window.
    EXPECT_EQ(session.sendPointer(1, 2), std::unexpected(InputRefusal::notStreaming));
    session.start();
    const std::vector<protocol::WindowRef> windows{{"w1", "Editor"}, {"w2", "Terminal"}};
    CO_REQUIRE(co_await answerWindowList(host, windows));
    CO_REQUIRE(co_await eventually([&] { return session.state() == ViewerState::connected; }));
    {
      std::lock_guard lock(recorded.mutex);
      EXPECT_EQ(recorded.windows.size(), 2u);
      if (recorded.windows.size() == 2) {
        EXPECT_EQ(recorded.windows[1].title, "Terminal");
      }
      EXPECT_TRUE(recorded.host.has_value());
      if (recorded.host) {
        EXPECT_EQ(recorded.host->codec, ViewerCodec::h264);
      }
    }
    // Negotiated but no window selected: still nothing.
    EXPECT_EQ(session.sendKey(4, true), std::unexpected(InputRefusal::notStreaming));
    EXPECT_EQ(session.requestResize(800, 600), std::unexpected(InputRefusal::notStreaming));

    session.selectWindow("w2");
    const auto select = co_await next_event(host, 0);
    CO_REQUIRE(select.has_value());
    const auto id = bridge::testing::selected_session(*select);
    CO_REQUIRE(id.has_value());
    EXPECT_EQ(send(host, bridge::testing::window_selected_command(std::stoull(requestIdOf(*select)),
                                                                  *id, windows[1])),
              TW_LIVE_OK);
    CO_REQUIRE(co_await eventually([&] { return session.state() == ViewerState::streaming; }));

    // Refused events take no number; the others share one sequence across kinds.
    struct Input {
      std::function<std::expected<void, InputRefusal>()> send;
      std::optional<InputRefusal> refusal;
    };
    const std::vector<Input> inputs{
        {[&] { return session.sendPointer(100, 65535); }, std::nullopt},
        {[&] { return session.sendKey(0x68, true); }, InputRefusal::unsupportedKey},  // F13
        {[&] { return session.sendKey(0, true); }, InputRefusal::unsupportedKey},
        {[&] { return session.sendKey(4, true, 0x02); }, std::nullopt},
        {[&] { return session.sendPointer(5, 5, ViewerPointerButton::primary); },
         InputRefusal::invalidValue},
        {[&] { return session.sendScroll(2'000'000, -7); }, std::nullopt},
        {[&] { return session.sendPointer(7, 8, ViewerPointerButton::secondary, false); },
         std::nullopt},
        {[&] { return session.requestResize(0, 600); }, InputRefusal::invalidValue},
        {[&] { return session.requestResize(16'385, 600); }, InputRefusal::invalidValue},
        {[&] { return session.requestResize(1024, 768); }, std::nullopt},
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const auto result = inputs[i].send();
      EXPECT_EQ(result.has_value() ? std::nullopt : std::optional(result.error()),
                inputs[i].refusal)
          << "input " << i;
    }
    const std::string sid = session_hex(*id);
    const std::vector<std::string> expected{
        R"({"button":null,"button_state":null,"sequence":"1","session_id":")" + sid +
            R"(","type":"pointer_input","x":100,"y":65535})",
        R"({"modifiers":2,"repeat":false,"sequence":"2","session_id":")" + sid +
            R"(","state":"pressed","type":"keyboard_input","usb_hid_usage":4})",
        R"({"delta_x_milli_points":1000000,"delta_y_milli_points":-7,"sequence":"3","session_id":")" +
            sid + R"(","type":"scroll_input"})",
        R"({"button":"secondary","button_state":"released","sequence":"4","session_id":")" + sid +
            R"(","type":"pointer_input","x":7,"y":8})",
    };
    for (const auto& event : expected) CO_EXPECT_EQ(co_await next_event(host, 1), event);
    CO_EXPECT_EQ(co_await next_event(host, 0), R"({"height":768,"type":"resize","width":1024})");

    // Ending: input stops at once, the host sees the request, the end brings back "connected".
    session.endSession();
    EXPECT_EQ(session.sendPointer(1, 1), std::unexpected(InputRefusal::notStreaming));
    CO_EXPECT_EQ(co_await next_event(host, 0),
                 R"({"session_id":")" + sid + R"(","type":"end_session_requested"})");
    EXPECT_EQ(send(host, bridge::testing::session_ended_command(*id)), TW_LIVE_OK);
    CO_REQUIRE(co_await eventually([&] { return session.state() == ViewerState::connected; }));
    EXPECT_EQ(session.sendKey(4, false), std::unexpected(InputRefusal::notStreaming));
    // Nothing else reached the host: no refused key, no late input.
    CO_REQUIRE(co_await stays_empty(host, 1, 300ms));
    session.stop();
    EXPECT_EQ(session.state(), ViewerState::ended);
  });
}

// Records the waits it is asked for and returns at once.
class RecordingClock final : public ReconnectClock {
 public:
  bool waitFor(std::chrono::milliseconds delay, std::stop_token stop) override {
    std::lock_guard lock(mutex);
    waits.push_back(delay);
    return !stop.stop_requested();
  }
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(ViewerSessionLive, ReconnectsWithBackOffUntilTheAttemptsAreUsedUp) {
  const std::uint64_t host = start_host();
  Recorded recorded;
  auto clock = std::make_shared<RecordingClock>();
  run([&]() -> asio::awaitable<void> {
    auto options = co_await optionsFor(host);
    CO_REQUIRE(options.has_value());
    options->reconnect = true;
    options->backoff = {.first = 100ms, .longest = 250ms, .factor = 2, .attempts = 3};
    options->clock = clock;
    options->connectTimeout = 300ms;
    ViewerSession session(std::move(*options), recorded.callbacks());
    session.start();
    // GCC 12 cannot keep an initializer list alive across a suspension.
    const std::vector<protocol::WindowRef> windows{{"w1", "Editor"}};
    CO_REQUIRE(co_await answerWindowList(host, windows));
    CO_REQUIRE(co_await eventually([&] { return session.state() == ViewerState::connected; }));
    // The host goes away; the viewer tries three more times, then gives up.
    EXPECT_EQ(tw_live_host_stop(host), TW_LIVE_OK);
    CO_REQUIRE(co_await eventually([&] { return session.state() == ViewerState::ended; }, 20s));
    {
      std::lock_guard lock(clock->mutex);
      EXPECT_EQ(clock->waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 250ms}));
    }
    EXPECT_TRUE(recorded.sawState(ViewerState::waitingToReconnect));
    session.stop();
  });
}

// Another key than the paired one is not a lost connection: the viewer says so and does not try
// again, whatever its reconnect setting.
TEST_F(ViewerSessionLive, RefusesAHostWithAnotherPinForGood) {
  const std::uint64_t host = start_host();
  Recorded recorded;
  run([&]() -> asio::awaitable<void> {
    auto options = co_await optionsFor(host);
    CO_REQUIRE(options.has_value());
    options->hostPin[0] ^= 0x01;
    options->reconnect = true;
    options->backoff = {.first = 10ms, .longest = 10ms, .factor = 1, .attempts = 0};
    ViewerSession session(std::move(*options), recorded.callbacks());
    session.start();
    CO_REQUIRE(co_await eventually([&] { return session.state() == ViewerState::ended; }));
    EXPECT_FALSE(recorded.sawState(ViewerState::connected));
    EXPECT_FALSE(recorded.sawState(ViewerState::waitingToReconnect));
    {
      std::lock_guard lock(recorded.mutex);
      EXPECT_EQ(recorded.details.back(), "the host's key is not the one it was paired with");
    }
    // The host never saw a client it would serve.
    const auto event = co_await next_event(host, 0, 200ms);
    EXPECT_NE(event, std::optional<std::string>("{\"type\":\"connected\"}"));
    session.stop();
  });
}

}  // namespace
}  // namespace tw::client
