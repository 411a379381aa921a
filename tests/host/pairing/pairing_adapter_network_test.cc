// Real pairings through the pairing exports and the adapter, with the test tablet's pairing
// client, inside a private network namespace.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <future>

#include "core/pairing/pairing_records.h"
#include "host/kit/pairing/engine_host_pairing_core.h"
#include "host/kit/stores/live_host_configuration.h"
#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_device_store.h"
#include "tellwind/tellwind.h"
#include "tests/host/pairing/live_host_hook_recorder.h"
#include "tests/host/pairing/recording_logger.h"
#include "tests/pairing/pairing_client.h"
#include "tests/pairing/run_pairing_client.h"
#include "tests/security/test_certificates.h"
#include "tests/support/coroutine_test.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"

namespace tw::host {
namespace {

using pairing::test::PairingClient;
using pairing::test::PairingClientOptions;
using pairing::test::PairingClientResult;
using pairing::test::PairingFault;
using Stage = PairingClientResult::Stage;

// Log lines the adapter writes when a background attempt ends; the tests wait for them because the
// attempt finishes on another thread.
constexpr char kCompleted[] = "info: Pairing abgeschlossen";
constexpr char kFailed[] = "info: Pairing fehlgeschlagen: accept_status=2";

// Lowercase hex, two digits per byte, e.g. {0x0a, 0xff} gives "0aff"; this is how a tablet's
// device id becomes the store's record id.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

PairingClientResult runClient(PairingClient& client, const pairing::PairingQrPayload& payload,
                              PairingClientOptions options = {}) {
  return pairing::test::run_pairing_client(client, payload, std::move(options));
}

using tw::test::pause;

// A live host of the core library built, like the host's own, from the network configuration
// and the trusted devices stored now.
class StoreConfiguredLiveHost {
 public:
  StoreConfiguredLiveHost(HostNetworkConfiguration configuration,
                          std::shared_ptr<TrustedDeviceStoring> store)
      : configuration_(std::move(configuration)), store_(std::move(store)) {}
  ~StoreConfiguredLiveHost() { stop(); }

  // Reads the store on every start, so a live host started after a revocation admits only the
  // devices still trusted; the handle is kept only once both create and start succeed.
  bool start() {
    const auto records = store_->list();
    if (!records) return false;
    const auto document =
        liveHostConfiguration(configuration_, *records, "hevc", projectBundleInformation());
    if (!document) return false;
    std::uint64_t handle = 0;
    if (tw_live_host_create(reinterpret_cast<const std::uint8_t*>(document->data()),
                            document->size(), &handle) != TW_LIVE_OK ||
        tw_live_host_start(handle) != TW_LIVE_OK) {
      return false;
    }
    handle_ = handle;
    return true;
  }
  void stop() {
    // exchange(0) lets stop run from the destructor, from the stop hook and by hand: only the
    // first call after a start sees a handle.
    const std::uint64_t handle = handle_.exchange(0);
    if (handle == 0) return;
    (void)tw_live_host_stop(handle);
    (void)tw_live_host_destroy(handle);
  }
  // The next event of the current live host, if one arrives within the limit.
  asio::awaitable<std::optional<std::string>> nextEvent(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string buffer(64 * 1024, '\0');
    while (std::chrono::steady_clock::now() < deadline) {
      alignas(8) std::uint64_t length = 0;
      const std::uint32_t status =
          tw_live_host_poll(handle_.load(), TW_LIVE_CHANNEL_EVENTS,
                            reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &length);
      if (status == TW_LIVE_OK) co_return buffer.substr(0, length);
      // The pause gives the io_context back, so the client coroutine on the same thread keeps
      // making progress between polls.
      co_await pause(std::chrono::milliseconds(1));  // the client's connection runs here too
    }
    co_return std::nullopt;
  }

 private:
  HostNetworkConfiguration configuration_;
  std::shared_ptr<TrustedDeviceStoring> store_;
  std::atomic<std::uint64_t> handle_{0};
};

class PairingAdapterNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that cannot enter a private network namespace are skipped rather than failed.
    auto entered = tw::test::enter_private_network();
    if (!entered) GTEST_SKIP() << entered.error();
    const auto host = security::testing::make_host_certificate();
    const HostNetworkConfiguration configuration{
        .bindAddress = tw::test::kHostAddress,
        .port = 47820,
        .certificateDER = host.certificate_der,
        .privateKeyPKCS8 = host.private_key_der,
        .notBefore = HostDate{-820'540'800},
        .notAfter = HostDate{66'111'811'200},
    };
    hostPin_ = host.pin.bytes();
    configuration_ = configuration;
    LiveHostPairingHooks hooks = recorder_->hooks();
    // The recorder's own hook is captured by value before the member is replaced, so "stop" is
    // still recorded and the wrapper does not call itself; stopActiveSession_ lets a test add
    // behaviour after setup.
    hooks.stopActiveSession = [this, recorded = hooks.stopActiveSession] {
      recorded();
      if (stopActiveSession_) stopActiveSession_();
    };
    auto created = EngineHostPairingCore::create(configuration, std::vector<std::uint8_t>(32, 0x5A),
                                                 store_, 60, hooks, logger_);
    ASSERT_TRUE(created.has_value());
    core_ = *created;
  }

  void TearDown() override {
    // Cancels any open attempt so the background accept ends before the fixture's store, recorder
    // and logger go away.
    if (core_) core_->cancelPairing();
  }

  // Begins pairing and decodes the presented code; a failure is recorded with EXPECT and an empty
  // payload returned, since the helper must return a value.
  pairing::PairingQrPayload begin() {
    const auto presentation = core_->beginPairing();
    EXPECT_TRUE(presentation.has_value());
    if (!presentation) return {};
    auto payload = pairing::decode_qr(presentation->qrPayload);
    EXPECT_TRUE(payload.has_value()) << presentation->qrPayload;
    return payload.value_or(pairing::PairingQrPayload{});
  }

  std::shared_ptr<TrustedDeviceStore> store_ =
      std::make_shared<TrustedDeviceStore>(std::make_shared<MemoryTrustStoreBackend>());
  std::shared_ptr<test::LiveHostHookRecorder> recorder_ =
      std::make_shared<test::LiveHostHookRecorder>();
  std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
  std::shared_ptr<EngineHostPairingCore> core_;
  std::array<std::uint8_t, 32> hostPin_{};
  HostNetworkConfiguration configuration_;
  std::function<void()> stopActiveSession_;
};

TEST_F(PairingAdapterNetworkTest, APairedTabletEndsUpInTheTrustedDeviceStore) {
  const pairing::PairingQrPayload payload = begin();
  EXPECT_EQ(payload.host, tw::test::kHostAddress);
  EXPECT_EQ(payload.port, 47820);
  EXPECT_EQ(payload.host_device_id, core_->deviceID());
  EXPECT_EQ(payload.host_tls_spki_sha256, hostPin_);
  // Beginning an attempt suspends the live host's listener and nothing else.
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"suspend"});

  PairingClient tablet;
  const PairingClientResult result = runClient(tablet, payload);
  EXPECT_EQ(result.stage, Stage::Completed);
  // The client's completion is not enough: the adapter stores the device and resumes the listener
  // on its own thread afterwards.
  ASSERT_TRUE(logger_->waitFor(kCompleted));
  ASSERT_TRUE(recorder_->waitFor("resume", 1));
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"suspend", "resume"}));

  const auto records = store_->list();
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  const TrustedDeviceRecord& stored = records->front();
  EXPECT_EQ(stored.id, hex(tablet.device_id()));
  EXPECT_EQ(stored.identityPublicKey,
            std::vector<std::uint8_t>(tablet.identity().public_key().begin(),
                                      tablet.identity().public_key().end()));
  EXPECT_EQ(stored.tlsSPKI, std::vector<std::uint8_t>(tablet.certificate().pin.bytes().begin(),
                                                      tablet.certificate().pin.bytes().end()));
  // None of the calls the test makes gives the tablet a name, yet the record stores "iPad"; it is
  // never revoked or seen.
  EXPECT_EQ(stored.name, "iPad");
  EXPECT_FALSE(stored.revokedAt.has_value());
  EXPECT_FALSE(stored.lastSeen.has_value());
}

TEST_F(PairingAdapterNetworkTest, AFailedPairingStoresNothingAndResumesTheListener) {
  const pairing::PairingQrPayload payload = begin();
  PairingClient tablet;
  const PairingClientResult result =
      runClient(tablet, payload, {.fault = PairingFault::WrongProof});
  EXPECT_NE(result.stage, Stage::Completed);
  ASSERT_TRUE(logger_->waitFor(kFailed));
  ASSERT_TRUE(recorder_->waitFor("resume", 1));
  // A failed proof leaves the store empty but still resumes the listener.
  EXPECT_TRUE(store_->list()->empty());

  // The session released the address: a new one binds it and pairs.
  const pairing::PairingQrPayload again = begin();
  PairingClient second;
  EXPECT_EQ(runClient(second, again).stage, Stage::Completed);
  ASSERT_TRUE(logger_->waitFor(kCompleted));
  ASSERT_TRUE(recorder_->waitFor("resume", 2));
  EXPECT_EQ(store_->list()->size(), 1u);
}

TEST_F(PairingAdapterNetworkTest, ACancelledPairingResumesTheListenerAndFreesTheAddress) {
  const pairing::PairingQrPayload payload = begin();
  core_->cancelPairing();
  // The ended attempt logs its failure (status 2, or 1 when the session was gone before its
  // accept began) and resumes once more.
  ASSERT_TRUE(recorder_->waitFor("resume", 2));
  EXPECT_TRUE(logger_->lines().back().starts_with("info: Pairing fehlgeschlagen: accept_status="))
      << logger_->lines().back();

  // The cancelled session's code no longer pairs; a new session binds the same port.
  const pairing::PairingQrPayload again = begin();
  // A fresh session presents a new nonce, so the cancelled session's code cannot be reused.
  EXPECT_NE(again.nonce, payload.nonce);
  PairingClient tablet;
  EXPECT_EQ(runClient(tablet, again).stage, Stage::Completed);
  ASSERT_TRUE(logger_->waitFor(kCompleted));
  EXPECT_EQ(store_->list()->size(), 1u);
}

TEST_F(PairingAdapterNetworkTest, RevokingAConnectedTabletEndsItsSessionAndRefusesItsReturn) {
  PairingClient tablet;
  ASSERT_EQ(runClient(tablet, begin()).stage, Stage::Completed);
  ASSERT_TRUE(recorder_->waitFor("resume", 1));
  // A second tablet stays trusted, so the live host after the revocation has a client to
  // admit and does listen.
  PairingClient other;
  ASSERT_EQ(runClient(other, begin()).stage, Stage::Completed);
  ASSERT_TRUE(recorder_->waitFor("resume", 2));

  // The live host admits what the store holds; ending the active session makes the next one
  // start from the store again, as the sequential live host does.
  StoreConfiguredLiveHost live(configuration_, store_);
  ASSERT_TRUE(live.start());
  // The core's stop hook restarts the live host, which rereads the store; the final refusal holds
  // only if the store already carries revokedAt when this restart reads it.
  stopActiveSession_ = [&] {
    live.stop();
    EXPECT_TRUE(live.start());
  };

  // One thread runs both the live host polling and the tablet's connection.
  asio::io_context io(1);
  tw::test::run_coroutine(io, [&]() -> asio::awaitable<void> {
    const auto listening = co_await live.nextEvent(std::chrono::seconds(5));
    CO_REQUIRE(listening.has_value());
    const sockaddr_storage address = tw::test::ipv4_address(tw::test::kHostAddress, 47820);
    tw::test::TestClientOptions options;
    options.certificate = tablet.certificate();
    auto client = co_await tw::test::TestClient::connect(io, address, options);
    CO_REQUIRE(client.has_value());
    auto ready = co_await client->read_ready_markers();
    CO_REQUIRE(ready.has_value());
    const auto connected = co_await live.nextEvent(std::chrono::seconds(5));
    // After the handshake and ready markers, the live host's next event must be exactly the
    // connected event.
    CO_REQUIRE(connected == std::optional<std::string>("{\"type\":\"connected\"}"));

    // Revoking blocks until the live session is stopped; the tablet's connection has to
    // keep running on this thread meanwhile.
    auto revoked = std::async(std::launch::async,
                              [&] { return core_->revokeDevice(hex(tablet.device_id())); });
    const auto closed = co_await client->wait_closed(std::chrono::seconds(10));
    CO_REQUIRE(closed.has_value());
    // The future is checked without blocking, pausing 5 ms between checks, so the io thread never
    // stalls.
    while (revoked.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      co_await pause(std::chrono::milliseconds(5));
    }
    CO_REQUIRE(revoked.get().has_value());

    const auto listeningAgain = co_await live.nextEvent(std::chrono::seconds(5));
    CO_REQUIRE(listeningAgain.has_value());
    tw::test::TestClientOptions again;
    again.certificate = tablet.certificate();
    auto refused =
        co_await tw::test::TestClient::connect(io, address, again, std::chrono::seconds(5));
    // The restarted host listens, yet the revoked tablet's certificate is refused during the TLS
    // handshake.
    CO_REQUIRE(!refused.has_value());
    EXPECT_EQ(refused.error(), tw::test::ClientError::HandshakeFailed);
  });
  // The adapter asked to stop the active session exactly once, and the store kept the record with
  // its revocation stamp.
  EXPECT_EQ(recorder_->count("stop"), 1u);
  const auto stored = store_->load(hex(tablet.device_id()));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_TRUE((*stored)->revokedAt.has_value());
}

}  // namespace
}  // namespace tw::host
