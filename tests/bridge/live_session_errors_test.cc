// How a run ends when the client or the application breaks the order of a session: the
// error message the client receives, the closed connection and the terminal event.
#include <atomic>
#include <new>
#include <thread>

#include "core/transport/fault_hook.h"
#include "core/transport/socket_address.h"
#include "tellwind/tellwind.h"
#include "tests/bridge/live_host_harness.h"
#include "tests/support/media_samples.h"

namespace tw::bridge::testing {
namespace {

using protocol::Channel;
using protocol::Message;
using protocol::ProtocolErrorCode;
using protocol::Uint128;

// The phases in the order `reach` passes through them; each one includes every step of the earlier
// phases.
enum class Phase { Hello, Negotiated, Listed, Selecting, Active, Configured };

// Handed to each case's `provoke`. The references are valid only while the `run` body that built
// the stage is running.
struct Stage {
  LiveHostHarness& harness;
  std::uint64_t host;
  test::TestClient& client;
  // Stays zero before Selecting, since `reach` only has a session id once the host announced one.
  Uint128 session;  // from Selecting on
};

struct Case {
  const char* name;
  Phase phase;
  std::function<asio::awaitable<void>(Stage&)> provoke;
  // The protocol error the client must receive on the control channel; nullopt where the client is
  // sent none.
  std::optional<ProtocolErrorCode> told;
  // The "code" of the terminal error event the host must report on channel 0.
  std::string code;
  // Set as the host's configured codec; the "hevc" case makes the client's H264-only offer
  // mismatch.
  std::string codec = "h264";
};

class LiveSessionErrors : public LiveHostHarness {
 protected:
  // Brings a fresh connection to `phase`; the session id once one was selected.
  asio::awaitable<std::optional<Uint128>> reach(Phase phase, std::uint64_t host,
                                                test::TestClient& client) {
    if (phase == Phase::Hello) {
      const bool sent = co_await client_send(client, protocol::ConnectionHello{});
      const auto accepted = co_await client_receive(client, Channel::Control);
      // Only checks that some answer arrived. The zero id only marks success, as in the Negotiated
      // and Listed phases.
      co_return sent&& accepted ? std::optional<Uint128>(Uint128{}) : std::nullopt;
    }
    const bool negotiated = co_await negotiate(client);
    if (!negotiated) co_return std::nullopt;
    if (phase == Phase::Negotiated) co_return Uint128{};
    // Request id 1 must match the window_list command the application answers with below.
    bool sent = co_await client_send(client, protocol::WindowListRequest{1});
    const auto request = co_await next_event(host, 0);
    if (!sent || !request) co_return std::nullopt;
    EXPECT_EQ(send(host, window_list_command(1, {{"w1", "One"}})), TW_LIVE_OK);
    const auto list = co_await client_receive(client, Channel::Control);
    if (!list) co_return std::nullopt;
    if (phase == Phase::Listed) co_return Uint128{};
    // Request id 2 matches the window_selected command sent for the Active phase.
    protocol::Message select_message = protocol::SelectWindow{2, "w1"};
    sent = co_await client_send(client, std::move(select_message));
    const auto select = co_await next_event(host, 0);
    if (!sent || !select) co_return std::nullopt;
    const auto session = selected_session(*select);
    // Selecting stops here, with the host waiting for the application to confirm the selection.
    if (!session || phase == Phase::Selecting) co_return session;
    EXPECT_EQ(send(host, window_selected_command(2, *session, {"w1", "One"})), TW_LIVE_OK);
    const auto selected = co_await client_receive(client, Channel::Control);
    if (!selected) co_return std::nullopt;
    if (phase == Phase::Active) co_return session;
    // Configured also waits for the VideoConfig on the video channel, so the case starts with the
    // decoder set up.
    EXPECT_EQ(send(host, video_config_command(*session, "h264", test::valid_avcc())), TW_LIVE_OK);
    const auto config = co_await client_receive(client, Channel::Video);
    if (!config) co_return std::nullopt;
    co_return session;
  }
};

// Drops the result; a failed send has already been recorded by `client_send`.
asio::awaitable<void> client_sends(Stage& stage, Message message) {
  co_await stage.harness.client_send(stage.client, std::move(message));
}

void app_sends(Stage& stage, const std::string& command) {
  EXPECT_EQ(stage.harness.send(stage.host, command), TW_LIVE_OK) << command;
}

// Keeps the high half and moves the low half by 1000, so the id differs from the live session.
Uint128 other(Uint128 session) { return {session.high, session.low + 1000}; }

TEST_F(LiveSessionErrors, EachBrokenRuleEndsTheRunWithItsCode) {
  // A 64-byte length-prefixed NAL unit, used by every video case.
  const auto frame = test::length_prefixed_nal(64);
  const auto state = ProtocolErrorCode::InvalidSessionState;
  const std::vector<Case> cases{
      {"window list request before the capability offer", Phase::Hello,
       [](Stage& s) { return client_sends(s, protocol::WindowListRequest{1}); }, state, "state"},
      {"a second hello", Phase::Hello,
       [](Stage& s) { return client_sends(s, protocol::ConnectionHello{}); }, state, "state"},
      {"host info request after negotiation", Phase::Negotiated,
       [](Stage& s) { return client_sends(s, protocol::HostInfoRequest{4}); }, state, "state"},
      {"resize without a session", Phase::Negotiated,
       [](Stage& s) {
         // Session {0, 1} is sent while no session exists.
         return client_sends(s, protocol::Resize{{0, 1}, 800, 600});
       },
       state, "state"},
      {"an offer without the configured codec", Phase::Hello,
       [](Stage& s) {
         // Only H264 is offered, while this case configures the host for "hevc".
         return client_sends(
             s, protocol::CapabilityOffer{
                    {1},
                    {{protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
                    {protocol::InputKind::Pointer, protocol::InputKind::Scroll,
                     protocol::InputKind::Keyboard}});
       },
       ProtocolErrorCode::CapabilityMismatch, "capability_mismatch", "hevc"},
      {"window_list for another request", Phase::Negotiated,
       [](Stage& s) -> asio::awaitable<void> {
         // The application answers request 6 after the client asked for 5.
         co_await client_sends(s, protocol::WindowListRequest{5});
         const auto request = co_await s.harness.next_event(s.host, 0);
         EXPECT_TRUE(request.has_value());
         app_sends(s, window_list_command(6, {{"w1", "One"}}));
       },
       state, "state"},
      {"selecting a window that was never listed", Phase::Listed,
       [](Stage& s) {
         // Only "w1" was listed, so "w2" is unknown.
         return client_sends(s, protocol::SelectWindow{3, "w2"});
       },
       ProtocolErrorCode::WindowUnavailable, "window_unavailable"},
      {"selecting while a selection is pending", Phase::Selecting,
       [](Stage& s) {
         return client_sends(s, protocol::SelectWindow{3, "w1"});
       },
       state, "state"},
      {"window_selected for another window", Phase::Selecting,
       [](Stage& s) -> asio::awaitable<void> {
         // Confirms "w2" while the client selected "w1"; only the window id is wrong.
         app_sends(s, window_selected_command(2, s.session, {"w2", "One"}));
         co_return;
       },
       state, "state"},
      {"video for a session nobody selected", Phase::Listed,
       [&](Stage& s) -> asio::awaitable<void> {
         // Session {0, 77} was never selected, since this case stops at Listed.
         app_sends(s, video_frame_command({0, 77}, 1, 1, true, frame));
         co_return;
       },
       state, "session"},
      {"a frame before the video configuration", Phase::Active,
       [&](Stage& s) -> asio::awaitable<void> {
         app_sends(s, video_frame_command(s.session, 1, 1, true, frame));
         co_return;
       },
       state, "session"},
      {"a first frame that is no key frame", Phase::Configured,
       [&](Stage& s) -> asio::awaitable<void> {
         app_sends(s, video_frame_command(s.session, 1, 1, false, frame));
         co_return;
       },
       state, "session"},
      {"a repeated frame sequence", Phase::Configured,
       [&](Stage& s) -> asio::awaitable<void> {
         // The first frame, sequence 4, is delivered; a second frame with sequence 4 is what
         // breaks the rule.
         app_sends(s, video_frame_command(s.session, 4, 1, true, frame));
         const auto first = co_await s.harness.client_receive(s.client, Channel::Video);
         EXPECT_TRUE(first.has_value());
         app_sends(s, video_frame_command(s.session, 4, 2, false, frame));
       },
       state, "session"},
      {"a presentation time that does not increase", Phase::Configured,
       [&](Stage& s) -> asio::awaitable<void> {
         // The sequence increases, but both frames carry presentation time 9.
         app_sends(s, video_frame_command(s.session, 1, 9, true, frame));
         const auto first = co_await s.harness.client_receive(s.client, Channel::Video);
         EXPECT_TRUE(first.has_value());
         app_sends(s, video_frame_command(s.session, 2, 9, false, frame));
       },
       state, "session"},
      {"a video configuration with another codec", Phase::Active,
       [](Stage& s) -> asio::awaitable<void> {
         app_sends(s, video_config_command(s.session, "hevc", test::valid_hvcc()));
         co_return;
       },
       state, "session"},
      {"input whose sequence does not increase", Phase::Active,
       [](Stage& s) -> asio::awaitable<void> {
         // One sequence is shared by every input kind, so a keyboard input with the pointer's
         // sequence 7 does not increase it.
         co_await client_sends(s, protocol::PointerInput{s.session, 7, 1, 1});
         co_await client_sends(s, protocol::KeyboardInput{s.session, 7, 4});
       },
       state, "session"},
      {"input for another session", Phase::Active,
       [](Stage& s) {
         return client_sends(s, protocol::ScrollInput{other(s.session), 1, 0, 0});
       },
       state, "session"},
      {"session_ended for another session", Phase::Active,
       [](Stage& s) -> asio::awaitable<void> {
         // The client asks to end its session; the application then reports a different session as
         // ended.
         co_await client_sends(s, protocol::EndSession{s.session});
         const auto requested = co_await s.harness.next_event(s.host, 0);
         EXPECT_TRUE(requested.has_value());
         app_sends(s, session_ended_command(other(s.session)));
       },
       state, "session"},
      {"session_ended before the client asked", Phase::Active,
       [](Stage& s) -> asio::awaitable<void> {
         app_sends(s, session_ended_command(s.session));
         co_return;
       },
       state, "session"},
      {"the application's error command", Phase::Active,
       [](Stage& s) -> asio::awaitable<void> {
         // The client is told the code the application gave, while the terminal event says
         // "native".
         app_sends(s, R"({"code":"window_unavailable","type":"error"})");
         co_return;
       },
       ProtocolErrorCode::WindowUnavailable, "native"},
      {"the client closes the connection", Phase::Negotiated,
       [](Stage& s) -> asio::awaitable<void> {
         // The client is told nothing, and the run ends with code "connection".
         s.client.close(0);
         co_return;
       },
       std::nullopt, "connection"},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's name.
    SCOPED_TRACE(c.name);
    ConfigParts parts;
    parts.codec = c.codec;
    // Each case gets a fresh host, because every case ends its run.
    const std::uint64_t host = start_host(parts);
    run([&]() -> asio::awaitable<void> {
      auto client = co_await connect(host);
      CO_REQUIRE(client.has_value());
      const auto session = co_await reach(c.phase, host, *client);
      CO_REQUIRE(session.has_value());
      Stage stage{*this, host, *client, *session};
      co_await c.provoke(stage);
      if (c.told) {
        CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                     std::optional<Message>(protocol::ProtocolErrorMessage{*c.told}));
      }
      CO_EXPECT_EQ(co_await next_event(host, 0),
                   std::optional<std::string>(R"({"code":")" + c.code + R"(","type":"error"})"));
      const auto closed = co_await client->wait_closed(2s);
      EXPECT_TRUE(closed.has_value());
      // The run has ended: its queues are closed and nothing else is reported.
      EXPECT_EQ(send(host, session_ended_command({0, 1})), TW_LIVE_WRONG_STATE);
      CO_REQUIRE(co_await stays_empty(host, 0, 1ms));
    });
    // The host is destroyed here and popped from `hosts_`, so `TearDown` does not destroy it a
    // second time.
    EXPECT_EQ(tw_live_host_destroy(host), TW_LIVE_OK);
    hosts_.pop_back();
  }
}

TEST_F(LiveSessionErrors, BindFailuresEndTheRunWithBind) {
  // Each bind, the one without a port included, makes the run end with "bind" before any listening
  // event.
  for (const std::string bind : {"10.77.0.9:47820", "10.77.0.1", "192.0.2.1:47820"}) {
    SCOPED_TRACE(bind);
    ConfigParts parts;
    parts.local_bind = bind;
    const std::uint64_t host = start_host(parts);
    run([&]() -> asio::awaitable<void> {
      CO_EXPECT_EQ(co_await next_event(host, 0),
                   std::optional<std::string>(R"({"code":"bind","type":"error"})"));
      CO_REQUIRE(co_await stays_empty(host, 0, 1ms));
      // Neither channel 0 nor channel 1 receives anything after the terminal event.
      CO_REQUIRE(co_await stays_empty(host, 1, 1ms));
    });
  }
}

// Only threads other than the test's: the host's worker, never the test client.
std::atomic<std::thread::id> test_thread;

// A handler that throws past the worker's runtime (here the endpoint's receive handler, as a
// failed allocation would) ends the run with "internal" instead of ending the process, and the
// host winds down like after any other terminal code.
TEST_F(LiveSessionErrors, FaultPastTheWorkersRuntimeEndsTheRunWithInternal) {
  const std::uint64_t host = start_host();
  // Set before the hook is installed, so the hook never compares against an unset id.
  test_thread = std::this_thread::get_id();
  transport::testing::set_fault_hook([](transport::testing::FaultSite site) {
    // Fires only on threads other than the test's, so the test client's own datagram receives run
    // normally.
    if (site == transport::testing::FaultSite::DatagramReceive &&
        std::this_thread::get_id() != test_thread.load()) {
      throw std::bad_alloc();
    }
  });
  run([&]() -> asio::awaitable<void> {
    const auto listening = co_await next_event(host, 0);
    CO_REQUIRE(listening.has_value());
    const auto address = transport::parse_socket_address(listening->substr(
        listening->find("10.77.0.1:"), listening->find("\",") - listening->find("10.77.0.1:")));
    CO_REQUIRE(address.has_value());
    // A stray initial packet makes the host's endpoint receive a datagram, which runs the throwing
    // hook.
    CO_REQUIRE(test::send_stray_initial(*address));
    CO_EXPECT_EQ(co_await next_event(host, 0),
                 std::optional<std::string>(R"({"code":"internal","type":"error"})"));
    EXPECT_EQ(send(host, session_ended_command({0, 1})), TW_LIVE_WRONG_STATE);
  });
  // The hook is global, so it is cleared before the host is stopped and before later tests run.
  transport::testing::set_fault_hook(nullptr);
  // Stopped but not popped from `hosts_`, so `TearDown` still destroys this host.
  EXPECT_EQ(tw_live_host_stop(host), TW_LIVE_OK);
}

}  // namespace
}  // namespace tw::bridge::testing
