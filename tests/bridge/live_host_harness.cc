/*
 * Drives a live host only through the exported `tw_live_host_*` functions, with the test client
 * acting as the tablet, for tests built on this fixture. `start_host` creates and starts a host
 * and records it in `hosts_` so `TearDown` destroys it; test bodies then run on `io_` through
 * `run`. Host events are read by `next_event`, which polls without blocking and pauses in between
 * so the client's connection keeps running on the same runtime. `connect` reads the "listening"
 * address, connects the client, and expects "connected"; `negotiate` then does hello and
 * capability selection. Free helpers build the JSON commands the application would send and read
 * session ids back from events.
 */
#include "tests/bridge/live_host_harness.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>

#include "core/bridge/base64.h"
#include "core/transport/socket_address.h"
#include "tellwind/tellwind.h"
#include "tests/support/network_namespace.h"

namespace tw::bridge::testing {
namespace {

using Clock = std::chrono::steady_clock;

using tw::test::pause;

// Wraps the text in quotes without escaping, so the JSON stays valid only while the text has no
// quote, backslash or control character.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Yields an object with "id" first and "title" second, for example {"id":"w1","title":"One"}.
std::string window_json(const protocol::WindowRef& window) {
  return "{\"id\":" + quoted(window.id) + ",\"title\":" + quoted(window.title) + "}";
}

}  // namespace

// Writes 32 lowercase hex digits, high half first; for {0, 1} that is 31 zeros followed by "1".
// The 33rd byte holds snprintf's terminating NUL.
std::string session_hex(protocol::Uint128 session) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(session.high),
                static_cast<unsigned long long>(session.low));
  return text;
}

void LiveHostHarness::SetUp() {
  // Every test runs inside the private network, and a test is skipped rather than failed where one
  // cannot be entered.
  auto entered = test::enter_private_network();
  if (!entered) GTEST_SKIP() << entered.error();
}

void LiveHostHarness::TearDown() {
  // Destroys every host still listed and ignores the status. Tests that destroy a host themselves
  // pop it from `hosts_` first, so it is not destroyed twice.
  for (std::uint64_t host : hosts_) tw_live_host_destroy(host);
}

void LiveHostHarness::run(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit) {
  test::run_coroutine(io_, std::move(body), limit);
}

std::uint64_t LiveHostHarness::start_host(ConfigParts parts) {
  // Overrides any pin in `parts`, so the fixture's own client certificate is the only one the host
  // admits.
  parts.client_pin = client_certificate_.pin.to_hex();
  const std::string config = config_document(parts);
  std::uint64_t host = 0;
  EXPECT_EQ(tw_live_host_create(bytes(config).data(), config.size(), &host), TW_LIVE_OK);
  // Recorded before the start, so that `TearDown` also destroys a host whose start failed.
  hosts_.push_back(host);
  EXPECT_EQ(tw_live_host_start(host), TW_LIVE_OK);
  return host;
}

// Returns the host's status unchecked, so callers can expect OK, BUSY or WRONG_STATE themselves.
std::uint32_t LiveHostHarness::send(std::uint64_t host, const std::string& command) {
  return tw_live_host_send(host, bytes(command).data(), command.size());
}

asio::awaitable<std::optional<std::string>> LiveHostHarness::next_event(
    std::uint64_t host, std::uint32_t channel, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // One 64 KiB buffer serves every poll. Only the first `length` bytes written by the host are
  // returned.
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    alignas(8) std::uint64_t length = 0;
    const std::uint32_t status = tw_live_host_poll(
        host, channel, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &length);
    if (status == TW_LIVE_OK) co_return buffer.substr(0, length);
    EXPECT_EQ(status, TW_LIVE_NO_EVENT);
    // Any status other than OK or NO_EVENT has already failed the expectation above and ends the
    // wait at once, as does passing the deadline.
    if (status != TW_LIVE_NO_EVENT || Clock::now() >= deadline) co_return std::nullopt;
    // Poll never waits; give the client's connection its turn before polling again.
    co_await pause(1ms);
  }
}

asio::awaitable<bool> LiveHostHarness::stays_empty(std::uint64_t host, std::uint32_t channel,
                                                   std::chrono::milliseconds span) {
  // Since `span` is the wait limit, an empty channel costs the whole span, and any event that
  // shows up within it fails the check.
  const auto event = co_await next_event(host, channel, span);
  EXPECT_FALSE(event.has_value()) << *event;
  co_return !event.has_value();
}

asio::awaitable<std::optional<test::TestClient>> LiveHostHarness::connect(
    std::uint64_t host, std::function<asio::awaitable<void>(const sockaddr_storage&)> first) {
  // The first event on channel 0 must be "listening"; its text is checked exactly for the prefix
  // and suffix below.
  const auto listening = co_await next_event(host, 0);
  EXPECT_TRUE(listening.has_value());
  if (!listening) co_return std::nullopt;
  const std::string prefix = "{\"local_address\":\"";
  const std::string suffix = "\",\"type\":\"listening\"}";
  const bool shaped = listening->starts_with(prefix + "10.77.0.1:") && listening->ends_with(suffix);
  EXPECT_TRUE(shaped) << *listening;
  if (!shaped) co_return std::nullopt;
  const auto address = transport::parse_socket_address(
      listening->substr(prefix.size(), listening->size() - prefix.size() - suffix.size()));
  EXPECT_TRUE(address.has_value()) << *listening;
  if (!address) co_return std::nullopt;
  // Runs before the client connects, so the peers started by `first` reach the endpoint ahead of
  // the tablet.
  if (first) co_await first(*address);
  test::TestClientOptions options;
  options.certificate = client_certificate_;
  auto client = co_await test::TestClient::connect(io_, *address, options);
  EXPECT_TRUE(client.has_value());
  if (!client) co_return std::nullopt;
  auto ready = co_await client->read_ready_markers();
  EXPECT_TRUE(ready.has_value());
  if (!ready) co_return std::nullopt;
  // Attempts the endpoint closed before it took the tablet are named ahead of "connected".
  std::optional<std::string> connected = co_await next_event(host, 0);
  const std::string closed_prefix = "{\"reason\":\"";
  const std::string closed_suffix = "\",\"type\":\"attempt_closed\"}";
  // Each "attempt_closed" event is consumed and its reason kept. The loop stops at the first event
  // of another shape, or when none arrives within the default limit.
  while (connected && connected->starts_with(closed_prefix) &&
         connected->ends_with(closed_suffix)) {
    closed_attempts_.push_back(connected->substr(
        closed_prefix.size(), connected->size() - closed_prefix.size() - closed_suffix.size()));
    connected = co_await next_event(host, 0);
  }
  // Any other event fails here but still returns the client; only a missing event returns nullopt.
  EXPECT_EQ(connected, std::optional<std::string>("{\"type\":\"connected\"}"));
  if (!connected) co_return std::nullopt;
  co_return std::move(*client);
}

asio::awaitable<bool> LiveHostHarness::negotiate(test::TestClient& client) {
  // GCC 12 cannot keep an initializer list alive across a suspension: messages built from
  // braced lists are made in statements of their own.
  bool ok = co_await client_send(client, protocol::ConnectionHello{protocol::EndpointRole::Client});
  if (!ok) co_return false;
  auto accepted = co_await client_receive(client, protocol::Channel::Control);
  const protocol::Message host_role = protocol::ConnectionAccepted{protocol::EndpointRole::Host};
  // A wrong answer is only recorded; negotiation goes on, and only the final selection decides the
  // result.
  EXPECT_EQ(accepted, std::optional(host_role));
  using protocol::InputKind;
  // Offers versions 1 and 2, HEVC before H264, and the inputs as Keyboard, Scroll, Pointer.
  protocol::Message offer = protocol::CapabilityOffer{
      {1, 2},
      {{protocol::VideoCodec::Hevc, protocol::VideoFormat::LengthPrefixed},
       {protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
      {InputKind::Keyboard, InputKind::Scroll, InputKind::Pointer}};
  ok = co_await client_send(client, std::move(offer));
  if (!ok) co_return false;
  auto selected = co_await client_receive(client, protocol::Channel::Control);
  // The host must pick version 1 and H264 and list the inputs as Pointer, Scroll, Keyboard, which
  // is not the order of the offer; the comparison is exact, order included.
  const protocol::Message expected = protocol::CapabilitySelected{
      1,
      {protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed},
      {InputKind::Pointer, InputKind::Scroll, InputKind::Keyboard}};
  EXPECT_EQ(selected, std::optional(expected));
  co_return selected == std::optional(expected);
}

asio::awaitable<bool> LiveHostHarness::client_send(test::TestClient& client,
                                                   protocol::Message message) {
  // The channel is chosen from the message type, so callers never name one.
  const auto channel = protocol::for_message(message);
  auto sent = co_await client.channel(channel).send(std::move(message));
  EXPECT_TRUE(sent.has_value());
  co_return sent.has_value();
}

asio::awaitable<std::optional<protocol::Message>> LiveHostHarness::client_receive(
    test::TestClient& client, protocol::Channel channel, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // Races the receive against a timer. Index 1 means the timer finished first, and nothing is
  // returned.
  auto received = co_await (client.channel(channel).receive() || pause(limit));
  if (received.index() == 1) co_return std::nullopt;
  auto& message = std::get<0>(received);
  // A failed receive also yields nullopt, the same as a timeout.
  if (!message) co_return std::nullopt;
  co_return std::move(*message);
}

std::string window_list_command(std::uint64_t request_id,
                                const std::vector<protocol::WindowRef>& windows) {
  std::string list;
  // Puts commas only between entries, so an empty vector gives "windows":[].
  for (const auto& window : windows) list += (list.empty() ? "" : ",") + window_json(window);
  // The request id goes out as a decimal string, not a JSON number.
  return "{\"type\":\"window_list\",\"request_id\":\"" + std::to_string(request_id) +
         "\",\"windows\":[" + list + "]}";
}

std::string window_selected_command(std::uint64_t request_id, protocol::Uint128 session,
                                    const protocol::WindowRef& window) {
  return "{\"type\":\"window_selected\",\"request_id\":\"" + std::to_string(request_id) +
         "\",\"session_id\":\"" + session_hex(session) + "\",\"window\":" + window_json(window) +
         "}";
}

std::string session_ended_command(protocol::Uint128 session) {
  return "{\"type\":\"session_ended\",\"session_id\":\"" + session_hex(session) + "\"}";
}

std::string video_config_command(protocol::Uint128 session, const std::string& codec,
                                 const protocol::Bytes& config) {
  // The width and height are always 1280 and 800; only the codec name and the configuration bytes
  // vary.
  return "{\"type\":\"video_config\",\"session_id\":\"" + session_hex(session) + "\",\"codec\":\"" +
         codec + "\",\"width\":1280,\"height\":800,\"data_base64\":\"" + encode_base64(config) +
         "\"}";
}

std::string video_frame_command(protocol::Uint128 session, std::uint64_t sequence,
                                std::uint64_t presentation_time_us, bool key_frame,
                                const protocol::Bytes& data) {
  // Sequence and presentation time go out as decimal strings, while key_frame is a JSON boolean.
  return "{\"type\":\"video_frame\",\"session_id\":\"" + session_hex(session) +
         "\",\"sequence\":\"" + std::to_string(sequence) + "\",\"presentation_time_us\":\"" +
         std::to_string(presentation_time_us) +
         "\",\"key_frame\":" + (key_frame ? "true" : "false") + ",\"data_base64\":\"" +
         encode_base64(data) + "\"}";
}

std::optional<protocol::Uint128> selected_session(const std::string& event) {
  const std::string key = "\"session_id\":\"";
  const auto at = event.find(key);
  // Needs 32 characters after the key; a shorter tail gives nullopt. The key may stand anywhere in
  // the event.
  if (at == std::string::npos || at + key.size() + 32 > event.size()) return std::nullopt;
  const std::string hex = event.substr(at + key.size(), 32);
  protocol::Uint128 session;
  // Each half is read as 16 hex digits; "000000000000000000000000000000ff" gives high 0 and low
  // 255.
  session.high = std::strtoull(hex.substr(0, 16).c_str(), nullptr, 16);
  session.low = std::strtoull(hex.substr(16).c_str(), nullptr, 16);
  return session;
}

}  // namespace tw::bridge::testing
