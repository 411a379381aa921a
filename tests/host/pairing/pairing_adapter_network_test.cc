// Real pairings through the pairing exports and the adapter, with the test tablet's pairing
// client, inside a private network namespace.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/pairing/pairing_records.h"
#include "host/kit/pairing/engine_host_pairing_core.h"
#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_device_store.h"
#include "tests/host/pairing/live_host_hook_recorder.h"
#include "tests/host/pairing/recording_logger.h"
#include "tests/pairing/pairing_client.h"
#include "tests/security/test_certificates.h"
#include "tests/support/network_namespace.h"

namespace tw::host {
namespace {

using pairing::test::PairingClient;
using pairing::test::PairingClientOptions;
using pairing::test::PairingClientResult;
using pairing::test::PairingFault;
using Stage = PairingClientResult::Stage;

constexpr char kCompleted[] = "info: [Tellwind Host] Pairing abgeschlossen";
constexpr char kFailed[] = "info: [Tellwind Host] Pairing fehlgeschlagen: accept_status=2";

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

PairingClientResult runClient(PairingClient& client, const pairing::PairingQrPayload& payload,
                              PairingClientOptions options = {}) {
  asio::io_context runtime(1);
  PairingClientResult result;
  asio::co_spawn(
      runtime,
      [&]() -> asio::awaitable<void> {
        result = co_await client.pair(runtime, payload, std::move(options));
      },
      asio::detached);
  runtime.run();
  return result;
}

class PairingAdapterNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    auto created = EngineHostPairingCore::create(configuration, std::vector<std::uint8_t>(32, 0x5A),
                                                 store_, 60, recorder_->hooks(), logger_);
    ASSERT_TRUE(created.has_value());
    core_ = *created;
  }

  void TearDown() override {
    if (core_) core_->cancelPairing();
  }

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
};

TEST_F(PairingAdapterNetworkTest, APairedTabletEndsUpInTheTrustedDeviceStore) {
  const pairing::PairingQrPayload payload = begin();
  EXPECT_EQ(payload.host, tw::test::kHostAddress);
  EXPECT_EQ(payload.port, 47820);
  EXPECT_EQ(payload.host_device_id, core_->deviceID());
  EXPECT_EQ(payload.host_tls_spki_sha256, hostPin_);
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"suspend"});

  PairingClient tablet;
  const PairingClientResult result = runClient(tablet, payload);
  EXPECT_EQ(result.stage, Stage::Completed);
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
  EXPECT_TRUE(logger_->lines().back().starts_with(
      "info: [Tellwind Host] Pairing fehlgeschlagen: accept_status="))
      << logger_->lines().back();

  // The cancelled session's code no longer pairs; a new session binds the same port.
  const pairing::PairingQrPayload again = begin();
  EXPECT_NE(again.nonce, payload.nonce);
  PairingClient tablet;
  EXPECT_EQ(runClient(tablet, again).stage, Stage::Completed);
  ASSERT_TRUE(logger_->waitFor(kCompleted));
  EXPECT_EQ(store_->list()->size(), 1u);
}

}  // namespace
}  // namespace tw::host
