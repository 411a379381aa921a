// A sequential live host with the real core library behind it, run on a thread of its own,
// and the test client as the tablet, in a private network namespace.
#pragma once

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/kit/live/sequential_live_video_host.h"
#include "tests/bridge/live_host_harness.h"
#include "tests/host/live/live_session_fakes.h"
#include "tests/host/live/live_test_support.h"
#include "tests/support/network_namespace.h"

namespace tw::host::testing {

using tw::test::pause;

class LiveTabletTest : public bridge::testing::LiveHostHarness {
 protected:
  static constexpr std::uint16_t kPort = 47'861;

  // Starts the host on 10.77.0.1:kPort with codec h264, admitting the test client.
  void startHost(LivePlatformServicesMaker platform, PermissionGate gate = grantedGate()) {
    bridge::testing::ConfigParts parts;
    parts.local_bind = "10.77.0.1:" + std::to_string(kPort);
    parts.client_pin = client_certificate_.pin.to_hex();
    const std::string document = bridge::testing::config_document(parts);
    auto provider = [bytes = std::vector<std::uint8_t>(document.begin(), document.end())]()
        -> std::expected<std::vector<std::uint8_t>, LiveSessionError> { return bytes; };
    host_ = std::make_unique<SequentialLiveVideoHost>(SequentialLiveVideoHost::sessionFactory(
        provider, std::move(gate), std::move(platform), std::make_shared<LiveSessionIDRegistry>(),
        logger_));
    runner_ = std::thread([this] { host_->run(); });
  }

  void TearDown() override {
    if (host_) {
      host_->stop();
      runner_.join();
    }
    LiveHostHarness::TearDown();
  }

  // Connects with one attempt, as a tablet does: while the session's listener is still
  // starting (or the last session ending), QUIC's retransmission of the first flight brings
  // the attempt in once the listener is up.
  asio::awaitable<std::optional<test::TestClient>> connectTablet() {
    test::TestClientOptions options;
    options.certificate = client_certificate_;
    auto client = co_await test::TestClient::connect(
        io_, test::ipv4_address(test::kHostAddress, kPort), options, std::chrono::seconds(10));
    EXPECT_TRUE(client.has_value()) << "the handshake failed";
    if (!client) co_return std::nullopt;
    auto ready = co_await client->read_ready_markers(std::chrono::seconds(5));
    EXPECT_TRUE(ready.has_value()) << "the host closed the connection before its channels";
    if (!ready) co_return std::nullopt;
    co_return std::move(*client);
  }

  // The lines in which the sessions named a connection attempt they closed.
  std::vector<std::string> closedAttemptLines() {
    std::vector<std::string> lines;
    for (const auto& line : logger_->errors())
      if (line.starts_with("Live-Session: Verbindungsversuch geschlossen")) lines.push_back(line);
    return lines;
  }

  // The window list the host answers a request with.
  asio::awaitable<std::optional<std::vector<protocol::WindowRef>>> listWindows(
      test::TestClient& client, std::uint64_t requestID = 1) {
    bool sent = co_await client_send(client, protocol::WindowListRequest{requestID});
    if (!sent) co_return std::nullopt;
    const auto list = co_await client_receive(client, protocol::Channel::Control);
    const auto* windows = list ? std::get_if<protocol::WindowList>(&*list) : nullptr;
    EXPECT_NE(windows, nullptr);
    if (windows == nullptr) co_return std::nullopt;
    EXPECT_EQ(windows->request_id, requestID);
    co_return windows->windows;
  }

  // Selects `window`; the session id the host confirmed.
  asio::awaitable<std::optional<protocol::Uint128>> select(test::TestClient& client,
                                                           std::string window) {
    protocol::Message message = protocol::SelectWindow{2, window};
    const bool sent = co_await client_send(client, std::move(message));
    if (!sent) co_return std::nullopt;
    const auto selected = co_await client_receive(client, protocol::Channel::Control);
    const auto* confirmation =
        selected ? std::get_if<protocol::WindowSelected>(&*selected) : nullptr;
    EXPECT_NE(confirmation, nullptr);
    if (confirmation == nullptr) co_return std::nullopt;
    EXPECT_EQ(confirmation->request_id, 2u);
    EXPECT_EQ(confirmation->window.id, window);
    co_return confirmation->session_id;
  }

  // Waits on the client's runtime until `done` holds, for at most `limit`.
  asio::awaitable<bool> eventually(std::function<bool()> done,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) co_return true;
      co_await pause(std::chrono::milliseconds(10));
    }
    co_return done();
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<SequentialLiveVideoHost> host_;
  std::thread runner_;
};

}  // namespace tw::host::testing
