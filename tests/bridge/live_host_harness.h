// A live host reached only through the exported functions, and the test client playing the
// tablet, inside a private network namespace. The client runs on the test's runtime; the
// host runs on its own worker thread.
#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/message.h"
#include "tests/bridge/test_config.h"
#include "tests/security/test_certificates.h"
#include "tests/support/coroutine_test.h"
#include "tests/support/test_client.h"

namespace tw::bridge::testing {

using namespace std::chrono_literals;

std::string session_hex(protocol::Uint128 session);

class LiveHostHarness : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Runs `body` on the test's runtime until it finishes; fails the test after `limit`.
  void run(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit = 60s);

  // Creates and starts a live host whose single admitted client is the test client.
  std::uint64_t start_host(ConfigParts parts = {});
  std::uint32_t send(std::uint64_t host, const std::string& command);

  // The next event of a poll channel, polling while the client's connection keeps running;
  // nullopt if none arrives within `limit`.
  asio::awaitable<std::optional<std::string>> next_event(std::uint64_t host, std::uint32_t channel,
                                                         std::chrono::milliseconds limit = 5s);
  // Whether the channel stays empty for `span` (a dropped event must not show up late).
  asio::awaitable<bool> stays_empty(std::uint64_t host, std::uint32_t channel,
                                    std::chrono::milliseconds span);

  // Waits for "listening", runs `first` with the announced address (other peers that get
  // there before the tablet), connects the client and waits for "connected", keeping the
  // reasons of the "attempt_closed" events before it in closed_attempts_.
  asio::awaitable<std::optional<test::TestClient>> connect(
      std::uint64_t host,
      std::function<asio::awaitable<void>(const sockaddr_storage&)> first = nullptr);

  // Hello and capability negotiation, checking the host's answers.
  asio::awaitable<bool> negotiate(test::TestClient& client);

  asio::awaitable<bool> client_send(test::TestClient& client, protocol::Message message);
  asio::awaitable<std::optional<protocol::Message>> client_receive(
      test::TestClient& client, protocol::Channel channel, std::chrono::milliseconds limit = 5s);

  asio::io_context io_;
  security::testing::TestCertificate client_certificate_ =
      security::testing::make_client_certificate();
  std::vector<std::uint64_t> hosts_;
  // The "reason" of each "attempt_closed" event connect() saw before "connected".
  std::vector<std::string> closed_attempts_;
};

// Commands as the application writes them.
std::string window_list_command(std::uint64_t request_id,
                                const std::vector<protocol::WindowRef>& windows);
std::string window_selected_command(std::uint64_t request_id, protocol::Uint128 session,
                                    const protocol::WindowRef& window);
std::string session_ended_command(protocol::Uint128 session);
std::string video_config_command(protocol::Uint128 session, const std::string& codec,
                                 const protocol::Bytes& config);
std::string video_frame_command(protocol::Uint128 session, std::uint64_t sequence,
                                std::uint64_t presentation_time_us, bool key_frame,
                                const protocol::Bytes& data);

// The session id of a "select_window" event.
std::optional<protocol::Uint128> selected_session(const std::string& event);

}  // namespace tw::bridge::testing
