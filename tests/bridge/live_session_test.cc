// Whole sessions through the exported functions, with the test client as the tablet.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "tellwind/tellwind.h"
#include "tests/bridge/live_host_harness.h"
#include "tests/support/media_samples.h"
#include "tests/support/network_namespace.h"

namespace tw::bridge::testing {
namespace {

using protocol::Channel;
using protocol::Message;
using protocol::Uint128;

using LiveSession = LiveHostHarness;

// Lists `windows` for the client, selects `chosen` and returns the session id the host gave.
asio::awaitable<std::optional<Uint128>> list_and_select(
    LiveHostHarness& harness, std::uint64_t host, test::TestClient& client,
    std::uint64_t request_id, const std::vector<protocol::WindowRef>& windows,
    const std::string& chosen) {
  bool sent = co_await harness.client_send(client, protocol::WindowListRequest{request_id});
  if (!sent) co_return std::nullopt;
  const auto request = co_await harness.next_event(host, 0);
  EXPECT_EQ(request, "{\"request_id\":\"" + std::to_string(request_id) +
                         "\",\"type\":\"window_list_request\"}");
  EXPECT_EQ(harness.send(host, window_list_command(request_id, windows)), TW_LIVE_OK);
  const auto list = co_await harness.client_receive(client, Channel::Control);
  EXPECT_EQ(list, std::optional<Message>(protocol::WindowList{request_id, windows}));
  // GCC 12 destroys a temporary with owning members twice when it sits in a co_await
  // expression: such messages are built as named values first.
  protocol::Message select_message = protocol::SelectWindow{request_id + 1, chosen};
  sent = co_await harness.client_send(client, std::move(select_message));
  if (!sent) co_return std::nullopt;
  const auto select = co_await harness.next_event(host, 0);
  if (!select) co_return std::nullopt;
  const auto session = selected_session(*select);
  EXPECT_TRUE(session.has_value()) << *select;
  if (!session) co_return std::nullopt;
  EXPECT_EQ(*select, "{\"codec\":\"h264\",\"request_id\":\"" + std::to_string(request_id + 1) +
                         "\",\"session_id\":\"" + session_hex(*session) +
                         "\",\"type\":\"select_window\",\"window_id\":\"" + chosen + "\"}");
  co_return session;
}

TEST_F(LiveSession, TwoSessionsOnOneConnection) {
  ConfigParts parts;
  parts.extra = R"(,"host_version":"1.4.0","host_build":"20240601")";
  const std::uint64_t host = start_host(parts);
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect(host);
    CO_REQUIRE(client.has_value());

    // Hello, host information, negotiation.
    CO_REQUIRE(co_await client_send(*client, protocol::ConnectionHello{}));
    CO_EXPECT_EQ(
        co_await client_receive(*client, Channel::Control),
        std::optional<Message>(protocol::ConnectionAccepted{protocol::EndpointRole::Host}));
    CO_REQUIRE(co_await client_send(*client, protocol::HostInfoRequest{3}));
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<Message>(protocol::HostInfo{3, "1.4.0", "20240601"}));
    using protocol::InputKind;
    protocol::Message offer = protocol::CapabilityOffer{
        {1},
        {{protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
        {InputKind::Pointer, InputKind::Scroll, InputKind::Keyboard}};
    CO_REQUIRE(co_await client_send(*client, std::move(offer)));
    const auto selected = co_await client_receive(*client, Channel::Control);
    EXPECT_TRUE(selected && std::holds_alternative<protocol::CapabilitySelected>(*selected));

    // First session, with video sent before the application confirmed the selection: it
    // waits and follows the confirmation.
    const std::vector<protocol::WindowRef> windows{{"x11-v1:1:7:100:4194305", "Terminal"},
                                                   {"x11-v1:1:7:200:6291457", "Editor"}};
    const auto first =
        co_await list_and_select(*this, host, *client, 10, windows, "x11-v1:1:7:200:6291457");
    CO_REQUIRE(first.has_value());
    const protocol::Bytes config = test::valid_avcc();
    const protocol::Bytes key_frame = test::length_prefixed_nal(2000, 0x65);
    const protocol::Bytes delta_frame = test::length_prefixed_nal(300, 0x41);
    EXPECT_EQ(send(host, video_config_command(*first, "h264", config)), TW_LIVE_OK);
    EXPECT_EQ(send(host, video_frame_command(*first, 1, 1000, true, key_frame)), TW_LIVE_OK);
    CO_REQUIRE(co_await stays_empty(host, 0, 50ms));
    // The title may have changed since the list; the id decides.
    EXPECT_EQ(send(host, window_selected_command(11, *first,
                                                 {"x11-v1:1:7:200:6291457", "Editor — a.txt"})),
              TW_LIVE_OK);
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<Message>(protocol::WindowSelected{
                     11, *first, {"x11-v1:1:7:200:6291457", "Editor — a.txt"}}));
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                 std::optional<Message>(
                     protocol::VideoConfig{*first, protocol::VideoCodec::H264, 1280, 800, config}));
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                 std::optional<Message>(protocol::VideoFrame{*first, 1, 1000, true, key_frame}));
    EXPECT_EQ(send(host, video_frame_command(*first, 2, 17'666, false, delta_frame)), TW_LIVE_OK);
    CO_EXPECT_EQ(
        co_await client_receive(*client, Channel::Video),
        std::optional<Message>(protocol::VideoFrame{*first, 2, 17'666, false, delta_frame}));

    // Input, in one sequence across the three kinds.
    const std::string sid = session_hex(*first);
    CO_REQUIRE(co_await client_send(*client, protocol::PointerInput{*first, 1, 10, 20}));
    CO_REQUIRE(co_await client_send(
        *client, protocol::PointerInput{*first, 2, 10, 20, protocol::PointerButton::Secondary,
                                        protocol::ButtonState::Pressed}));
    CO_REQUIRE(co_await client_send(*client, protocol::ScrollInput{*first, 3, -1500, 250}));
    CO_REQUIRE(co_await client_send(
        *client,
        protocol::KeyboardInput{*first, 4, 0x04, protocol::KeyState::Released, 0x09, true}));
    const std::vector<std::string> inputs{
        R"({"button":null,"button_state":null,"sequence":"1","session_id":")" + sid +
            R"(","type":"pointer_input","x":10,"y":20})",
        R"({"button":"secondary","button_state":"pressed","sequence":"2","session_id":")" + sid +
            R"(","type":"pointer_input","x":10,"y":20})",
        R"({"delta_x_milli_points":-1500,"delta_y_milli_points":250,"sequence":"3","session_id":")" +
            sid + R"(","type":"scroll_input"})",
        R"({"modifiers":9,"repeat":true,"sequence":"4","session_id":")" + sid +
            R"(","state":"released","type":"keyboard_input","usb_hid_usage":4})",
    };
    for (const auto& expected : inputs) CO_EXPECT_EQ(co_await next_event(host, 1), expected);

    CO_REQUIRE(co_await client_send(*client, protocol::Resize{*first, 1024, 768}));
    CO_EXPECT_EQ(co_await next_event(host, 0), R"({"height":768,"type":"resize","width":1024})");

    // End: input and video of the ending session are dropped without a trace.
    CO_REQUIRE(co_await client_send(
        *client, protocol::EndSession{*first, protocol::SessionEndReason::Reason2}));
    CO_EXPECT_EQ(co_await next_event(host, 0),
                 R"({"session_id":")" + sid + R"(","type":"end_session_requested"})");
    CO_REQUIRE(co_await client_send(*client, protocol::ScrollInput{*first, 5, 1, 1}));
    EXPECT_EQ(send(host, video_frame_command(*first, 3, 34'333, false, delta_frame)), TW_LIVE_OK);
    EXPECT_EQ(send(host, session_ended_command(*first)), TW_LIVE_OK);
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<Message>(protocol::SessionEnded{*first}));

    // The second session gets the next id and starts its sequences afresh.
    const auto second =
        co_await list_and_select(*this, host, *client, 20, windows, "x11-v1:1:7:100:4194305");
    CO_REQUIRE(second.has_value());
    EXPECT_EQ(*second, (Uint128{first->high, first->low + 1}));
    EXPECT_EQ(send(host, window_selected_command(21, *second, windows[0])), TW_LIVE_OK);
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<Message>(protocol::WindowSelected{21, *second, windows[0]}));
    EXPECT_EQ(send(host, video_config_command(*second, "h264", config)), TW_LIVE_OK);
    EXPECT_EQ(send(host, video_frame_command(*second, 1, 5, true, key_frame)), TW_LIVE_OK);
    // Had the first session's late frame gone out, it would arrive here first.
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                 std::optional<Message>(protocol::VideoConfig{*second, protocol::VideoCodec::H264,
                                                              1280, 800, config}));
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                 std::optional<Message>(protocol::VideoFrame{*second, 1, 5, true, key_frame}));
    CO_REQUIRE(co_await client_send(*client, protocol::PointerInput{*second, 1, 0, 0}));
    // Had the dropped scroll become an event, it would come first.
    CO_EXPECT_EQ(co_await next_event(host, 1),
                 R"({"button":null,"button_state":null,"sequence":"1","session_id":")" +
                     session_hex(*second) + R"(","type":"pointer_input","x":0,"y":0})");

    // A stop closes the connection without an error message and leaves no terminal event.
    EXPECT_EQ(tw_live_host_stop(host), TW_LIVE_OK);
    const auto closed = co_await client->wait_closed(2s);
    CO_REQUIRE(closed.has_value());
    EXPECT_EQ(closed->application_code, std::optional<std::uint64_t>(0));
    alignas(8) std::uint64_t length = 7;
    EXPECT_EQ(tw_live_host_poll(host, 0, nullptr, 0, &length), TW_LIVE_NO_EVENT);
  });
}

// The application sends frames as fast as it has them and retries a busy send once the
// client has taken the next frame, the moment the worker has room again. Every frame must
// arrive, whole and in order; a worker that missed a wake-up on the full or drained media
// queue would leave the client waiting for a frame that never comes.
TEST_F(LiveSession, VideoFramesRetriedAfterBusyArriveInOrder) {
  constexpr std::uint64_t kFrames = 48;
  constexpr std::size_t kFrameBytes = 128 * 1024;
  const std::uint64_t host = start_host();
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect(host);
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    const std::vector<protocol::WindowRef> windows{{"w", "W"}};
    const auto session = co_await list_and_select(*this, host, *client, 1, windows, "w");
    CO_REQUIRE(session.has_value());
    EXPECT_EQ(send(host, window_selected_command(2, *session, windows[0])), TW_LIVE_OK);
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Control),
                 std::optional<Message>(protocol::WindowSelected{2, *session, windows[0]}));
    const protocol::Bytes config = test::valid_avcc();
    EXPECT_EQ(send(host, video_config_command(*session, "h264", config)), TW_LIVE_OK);
    CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                 std::optional<Message>(protocol::VideoConfig{*session, protocol::VideoCodec::H264,
                                                              1280, 800, config}));

    // Each frame's bytes name it, so a repeated or swapped frame does not compare equal.
    auto frame = [&](std::uint64_t sequence) {
      return protocol::VideoFrame{
          *session, sequence, sequence * 16'666, sequence == 1,
          test::length_prefixed_nal(kFrameBytes, static_cast<std::uint8_t>(sequence))};
    };
    std::uint64_t received = 0;
    for (std::uint64_t sequence = 1; sequence <= kFrames; ++sequence) {
      const protocol::VideoFrame next = frame(sequence);
      const std::string command = video_frame_command(
          *session, next.sequence, next.presentation_time_us, next.key_frame, next.data);
      for (;;) {
        const std::uint32_t status = send(host, command);
        if (status == TW_LIVE_OK) break;
        CO_REQUIRE(status == TW_LIVE_BUSY);
        // Busy with every earlier frame delivered would mean the queue kept frames it
        // never sent.
        CO_REQUIRE(received + 1 < sequence);
        ++received;
        CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                     std::optional<Message>(frame(received)));
      }
    }
    while (received < kFrames) {
      ++received;
      CO_EXPECT_EQ(co_await client_receive(*client, Channel::Video),
                   std::optional<Message>(frame(received)));
    }
  });
}

TEST_F(LiveSession, SessionIdsContinueAcrossLiveHosts) {
  std::vector<Uint128> sessions;
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t host = start_host();
    run([&]() -> asio::awaitable<void> {
      auto client = co_await connect(host);
      CO_REQUIRE(client.has_value());
      CO_REQUIRE(co_await negotiate(*client));
      const std::vector<protocol::WindowRef> windows{{"w", "W"}};
      const auto session = co_await list_and_select(*this, host, *client, 1, windows, "w");
      CO_REQUIRE(session.has_value());
      sessions.push_back(*session);
    });
    EXPECT_EQ(tw_live_host_stop(host), TW_LIVE_OK);
  }
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1], (Uint128{0, sessions[0].low + 1}));
}

// A run serves one client. A tablet that connects while the run serves another (or ends) is
// neither taken nor closed by it: its first packets go unanswered, and once this live host is
// gone, the next one on the same address serves it through QUIC's own retransmission.
TEST_F(LiveSession, AClientArrivingWhileAnotherIsServedIsLeftForTheNextLiveHost) {
  ConfigParts parts;
  parts.local_bind = "10.77.0.1:47866";
  const std::uint64_t first = start_host(parts);
  struct Later {
    std::optional<std::expected<test::TestClient, test::ClientError>> result;
  };
  auto later = std::make_shared<Later>();
  run([&]() -> asio::awaitable<void> {
    auto served = co_await connect(first);
    CO_REQUIRE(served.has_value());
    test::TestClientOptions options;
    options.certificate = client_certificate_;
    asio::co_spawn(
        io_,
        [this, later, options]() -> asio::awaitable<void> {
          later->result = co_await test::TestClient::connect(
              io_, test::ipv4_address(test::kHostAddress, 47'866), options, 10s);
        },
        asio::detached);
    // Long enough for many handshakes: none completes, and nothing is closed.
    co_await test::pause(600ms);
    EXPECT_FALSE(later->result.has_value()) << "the serving run answered another client";
    CO_REQUIRE(co_await stays_empty(first, TW_LIVE_CHANNEL_EVENTS, 10ms));
    EXPECT_FALSE(served->connection().is_closed());

    EXPECT_EQ(tw_live_host_stop(first), TW_LIVE_OK);
    const std::uint64_t next = start_host(parts);
    const auto listening = co_await next_event(next, TW_LIVE_CHANNEL_EVENTS);
    CO_REQUIRE(listening.has_value());
    for (int i = 0; i < 100 && !later->result; ++i) co_await test::pause(50ms);
    CO_REQUIRE(later->result.has_value() && later->result->has_value());
    auto ready = co_await (*later->result)->read_ready_markers();
    CO_REQUIRE(ready.has_value());
    const auto connected = co_await next_event(next, TW_LIVE_CHANNEL_EVENTS);
    EXPECT_EQ(connected, std::optional<std::string>("{\"type\":\"connected\"}"));
  });
}

// Peers that reach the endpoint before the tablet and fail (a stray packet, a client with
// another certificate, one offering another application protocol) neither end the run nor
// touch the tablet's connection.
TEST_F(LiveSession, FailedAttemptsBeforeTheTabletLeaveTheRunListening) {
  const std::uint64_t host = start_host();
  run([&]() -> asio::awaitable<void> {
    auto strangers = [&](const sockaddr_storage& address) -> asio::awaitable<void> {
      EXPECT_TRUE(test::send_stray_initial(address));
      test::TestClientOptions other_certificate;
      auto refused = co_await test::TestClient::connect(io_, address, other_certificate, 5s);
      EXPECT_FALSE(refused.has_value());
      test::TestClientOptions other_protocol;
      other_protocol.certificate = client_certificate_;
      other_protocol.application_protocol = "h3";
      refused = co_await test::TestClient::connect(io_, address, other_protocol, 5s);
      EXPECT_FALSE(refused.has_value());
    };
    auto client = co_await connect(host, strangers);
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    const std::vector<protocol::WindowRef> windows{{"w", "W"}};
    const auto session = co_await list_and_select(*this, host, *client, 1, windows, "w");
    CO_REQUIRE(session.has_value());
    EXPECT_FALSE(client->connection().is_closed());
    // Each closed attempt was named: the stray packet's and the two refused handshakes.
    EXPECT_EQ(closed_attempts_, (std::vector<std::string>{"handshake_failed", "handshake_failed",
                                                          "handshake_failed"}));
    // No terminal event came before the session's own events.
    CO_REQUIRE(co_await stays_empty(host, TW_LIVE_CHANNEL_EVENTS, 50ms));
  });
}

}  // namespace
}  // namespace tw::bridge::testing
