// What unauthenticated peers can make a pairing session hold: any self-signed client certificate
// completes the handshake, so received bytes must cost about their own size, and attempts nobody
// accepts must not stay.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/pairing/network_host_pairing.h"
#include "tests/security/test_certificates.h"
#include "tests/support/coroutine_test.h"
#include "tests/support/heap_counter.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"

namespace tw::pairing {
namespace {

using namespace std::chrono_literals;
using transport::Clock;
using transport::IoStatus;
using tw::test::pause;

constexpr std::uint16_t kPort = 47821;
constexpr std::size_t kPeers = 4;

class PairingReceiveMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    auto entered = tw::test::enter_private_network();
    if (!entered) GTEST_SKIP() << entered.error();
  }

  std::shared_ptr<NetworkHostPairing> begin(const PairingTimings& timings) {
    security::DeviceId host_id;
    host_id.bytes.fill(0x42);
    auto session = NetworkHostPairing::begin(
        PairingRuntime::create(), address_, host_id, tw::test::kHostAddress, host_.certificate_der,
        host_.private_key_der, std::chrono::seconds(60), timings);
    EXPECT_TRUE(session.has_value());
    return session.value_or(nullptr);
  }

  // A peer on the pairing endpoint with its one stream open; the pairing host never accepts it.
  asio::awaitable<std::optional<std::pair<tw::test::TestClient, std::int64_t>>> peer(
      std::size_t frame_bytes) {
    tw::test::TestClientOptions options;
    options.host_pin = host_.pin;
    options.application_protocol = std::string(kPairingApplicationProtocol);
    options.host_streams = 0;
    options.max_stream_frame_bytes = frame_bytes;
    auto client = co_await tw::test::TestClient::connect(io_, address_, options, 10s);
    EXPECT_TRUE(client.has_value());
    if (!client) co_return std::nullopt;
    auto stream = client->open_own_stream();
    EXPECT_TRUE(stream.has_value());
    if (!stream) co_return std::nullopt;
    co_return std::pair{std::move(*client), *stream};
  }

  void run(std::function<asio::awaitable<void>()> body) {
    tw::test::run_coroutine(io_, std::move(body), 240s);
  }

  asio::io_context io_;
  security::testing::TestCertificate host_ = security::testing::make_host_certificate();
  sockaddr_storage address_ = tw::test::ipv4_address(tw::test::kHostAddress, kPort);
};

// 1 MiB sent in one-byte STREAM frames on each of four connections nobody accepted: the host
// holds them at about their own size (kept as one vector per frame they cost ~57 times that).
TEST_F(PairingReceiveMemory, OneByteFramesCostAboutTheirOwnSize) {
  PairingTimings timings;
  timings.handshake = 200s;  // the attempts stay pending while the bytes arrive
  auto session = begin(timings);
  ASSERT_NE(session, nullptr);
  constexpr std::size_t kBytes = 1024 * 1024;
  run([&]() -> asio::awaitable<void> {
    std::vector<std::pair<tw::test::TestClient, std::int64_t>> peers;
    const std::int64_t before = tw::test::live_heap_bytes();
    for (std::size_t i = 0; i < kPeers; ++i) {
      auto opened = co_await peer(1);
      if (!opened) co_return;
      auto& [client, stream] = peers.emplace_back(std::move(*opened));
      auto& conn = client.connection();
      const auto deadline = Clock::now() + 120s;
      const IoStatus written =
          co_await conn.write(stream, std::vector<std::uint8_t>(kBytes, 0x5A), deadline);
      EXPECT_EQ(written, IoStatus::Ok);
      const IoStatus finished = co_await conn.finish(stream, deadline);
      EXPECT_EQ(finished, IoStatus::Ok);
      // Acknowledged means received: the host holds every byte now.
      const IoStatus delivered = co_await conn.wait_acknowledged(stream, deadline);
      EXPECT_EQ(delivered, IoStatus::Ok);
      if (delivered != IoStatus::Ok) co_return;
    }
    const std::int64_t growth = tw::test::live_heap_bytes() - before;
    constexpr auto kSent = static_cast<std::int64_t>(kPeers * kBytes);
    EXPECT_GE(growth, kSent) << "the host should be holding the bytes";
    EXPECT_LE(growth, 3 * kSent) << "heap growth " << growth << " for " << kSent << " bytes";
  });
}

// Attempts whose handshake completed but that nobody accepted are closed with code 1 once the
// handshake deadline has passed, and what they had sent is freed.
TEST_F(PairingReceiveMemory, AttemptsNobodyAcceptsAreClosedAndFreedAtTheDeadline) {
  PairingTimings timings;
  timings.handshake = 1500ms;
  auto session = begin(timings);
  ASSERT_NE(session, nullptr);
  constexpr std::size_t kBytes = 512 * 1024;
  run([&]() -> asio::awaitable<void> {
    const std::int64_t before = tw::test::live_heap_bytes();
    std::vector<std::pair<tw::test::TestClient, std::int64_t>> peers;
    for (std::size_t i = 0; i < kPeers; ++i) {
      auto opened = co_await peer(0);
      if (!opened) co_return;
      auto& [client, stream] = peers.emplace_back(std::move(*opened));
      // Whether all of it arrives before the deadline does not matter.
      co_await client.connection().write(stream, std::vector<std::uint8_t>(kBytes, 0x5A),
                                         Clock::now() + 1s);
    }
    for (auto& [client, stream] : peers) {
      const auto record = co_await client.wait_closed(10s);
      EXPECT_TRUE(record.has_value());
      if (record) {
        EXPECT_EQ(record->application_code, std::optional<std::uint64_t>(1));
      }
    }
    peers.clear();
    // The host frees on its own thread; give it a moment.
    std::int64_t growth = 0;
    for (int i = 0; i < 100; ++i) {
      growth = tw::test::live_heap_bytes() - before;
      if (growth < static_cast<std::int64_t>(kBytes)) break;
      co_await pause(20ms);
    }
    EXPECT_LT(growth, static_cast<std::int64_t>(kBytes));
  });
}

}  // namespace
}  // namespace tw::pairing
