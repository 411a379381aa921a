// Pairings end to end through the exports, inside a private network namespace.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <string>
#include <thread>

#include "core/pairing/network_host_pairing.h"
#include "core/pairing/pairing_records.h"
#include "core/transport/fault_hook.h"
#include "tellwind/tellwind.h"
#include "tests/pairing/pairing_client.h"
#include "tests/pairing/run_pairing_client.h"
#include "tests/security/test_certificates.h"
#include "tests/support/coroutine_test.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"

namespace tw::pairing {
namespace {

using namespace std::chrono_literals;
using test::PairingClient;
using test::PairingClientOptions;
using test::PairingClientResult;
using test::PairingFault;
using Stage = PairingClientResult::Stage;

// The one port every session in these tests binds on the host address.
constexpr std::uint16_t kPort = 47820;

// What one accept call produced on its helper thread: its status, the length it wrote (or, with
// status 3, the length it needed), and on status 0 the record text cut to that length.
struct AcceptOutcome {
  std::uint32_t status = 0;
  std::uint64_t length = 0;
  std::string record;
};

// Renders bytes the way the record prints them, as a JSON array of decimal numbers; for example
// {1, 255} becomes "[1,255]". The expected record is built from the client's keys this way.
std::string byte_array(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

class PairingNetworkTest : public ::testing::Test {
 protected:
  // Each test runs inside a private network namespace where the host address exists. Where one
  // cannot be entered, the test is skipped, not failed.
  void SetUp() override {
    auto entered = tw::test::enter_private_network();
    if (!entered) GTEST_SKIP() << entered.error();
    host_device_id_.fill(0x42);
  }

  // Destroys every handle the test created, including ones the test already destroyed; those
  // return 1, and the status is ignored.
  void TearDown() override {
    for (const std::uint64_t handle : handles_) (void)tw_pairing_network_host_destroy(handle);
  }

  // A session on 10.77.0.1; the same port again proves that destroy released the socket.
  std::uint64_t create(std::uint32_t ttl_seconds = 300) {
    const std::string address = std::string(tw::test::kHostAddress) + ":" + std::to_string(kPort);
    std::uint64_t handle = 0;
    const std::uint32_t status = tw_pairing_network_host_create(
        reinterpret_cast<const std::uint8_t*>(address.data()), address.size(), ttl_seconds,
        host_device_id_.data(), host_.certificate_der.data(), host_.certificate_der.size(),
        host_.private_key_der.data(), host_.private_key_der.size(), &handle);
    // EXPECT rather than ASSERT, so a failed create still records its handle and returns it.
    EXPECT_EQ(status, 0u);
    handles_.push_back(handle);
    return handle;
  }

  PairingQrPayload qr_payload(std::uint64_t handle) {
    std::uint64_t length = 0;
    // A null buffer with capacity 0 returns 3 along with the QR text's length; the second call
    // then copies into a string of exactly that size.
    EXPECT_EQ(tw_pairing_network_host_copy_qr(handle, nullptr, 0, &length), 3u);
    std::string text(length, '\0');
    EXPECT_EQ(tw_pairing_network_host_copy_qr(handle, reinterpret_cast<std::uint8_t*>(text.data()),
                                              text.size(), &length),
              0u);
    auto payload = decode_qr(text);
    EXPECT_TRUE(payload.has_value()) << text;
    // A payload that fails to decode is reported and replaced by an empty one, so the test carries
    // on to its own checks.
    return payload.value_or(PairingQrPayload{});
  }

  // Accept blocks until a tablet pairs or the session fails, so it runs on its own thread while
  // the test drives the client on the calling one. The default capacity of 4096 is far above a
  // record's size.
  static std::future<AcceptOutcome> accept_async(std::uint64_t handle,
                                                 std::size_t capacity = 4'096) {
    return std::async(std::launch::async, [handle, capacity] {
      AcceptOutcome outcome;
      std::string buffer(capacity, '\0');
      outcome.status = tw_pairing_network_host_accept(
          handle, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &outcome.length);
      if (outcome.status == 0) outcome.record = buffer.substr(0, outcome.length);
      return outcome;
    });
  }

  static PairingClientResult run_client(PairingClient& client, const PairingQrPayload& payload,
                                        PairingClientOptions options = {}) {
    return test::run_pairing_client(client, payload, std::move(options));
  }

  // A std::async future blocks in its destructor until its thread ends, so an accept that never
  // returns would stall the whole run; after 30 seconds the test aborts instead.
  static AcceptOutcome finished(std::future<AcceptOutcome>& pending) {
    if (pending.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "accept did not return";
      std::abort();  // a blocked accept would hang the whole binary
    }
    return pending.get();
  }

  // One freshly generated host certificate per test; its pin must reappear as the QR payload's
  // host_tls_spki_sha256.
  security::testing::TestCertificate host_ = security::testing::make_host_certificate();
  std::array<std::uint8_t, 32> host_device_id_{};
  std::vector<std::uint64_t> handles_;
};

TEST_F(PairingNetworkTest, SuccessfulPairingReturnsTheTrustRecord) {
  const std::uint64_t handle = create();
  const PairingQrPayload payload = qr_payload(handle);
  EXPECT_EQ(payload.host, "10.77.0.1");
  EXPECT_EQ(payload.port, kPort);
  EXPECT_EQ(payload.host_tls_spki_sha256, host_.pin.bytes());
  EXPECT_EQ(payload.host_device_id, host_device_id_);

  PairingClient client;
  auto pending = accept_async(handle);
  // The client runs to completion on this thread before finished collects the host's result.
  const PairingClientResult result = run_client(client, payload);
  const AcceptOutcome outcome = finished(pending);

  ASSERT_EQ(outcome.status, 0u);
  EXPECT_EQ(result.stage, Stage::Completed);
  ASSERT_TRUE(result.close.has_value());
  EXPECT_EQ(result.close->application_code, 0u);
  // The record is JSON holding the tablet's device id, role 1, identity public key and TLS pin as
  // decimal arrays, then revoked false, in exactly this order.
  EXPECT_EQ(
      outcome.record,
      "{\"device_id\":" + byte_array(client.device_id()) +
          ",\"role\":1,\"identity_public_key\":" + byte_array(client.identity().public_key()) +
          ",\"tls_spki_sha256\":" + byte_array(client.certificate().pin.bytes()) +
          ",\"revoked\":false}");

  // The grant is used up: a second tablet with the same code is turned away.
  PairingClient second;
  auto again = accept_async(handle);
  const PairingClientResult refused = run_client(second, payload);
  // The second accept ends with 2, and the tablet gets no further than Connected: no challenge
  // follows a used grant.
  EXPECT_EQ(finished(again).status, 2u);
  EXPECT_EQ(refused.stage, Stage::Connected);
}

TEST_F(PairingNetworkTest, HostClosesOnlyAfterTheTabletHasItsStreamEnd) {
  const std::uint64_t handle = create();
  const PairingQrPayload payload = qr_payload(handle);
  PairingClient client;
  auto pending = accept_async(handle);
  const PairingClientResult result = run_client(client, payload);
  ASSERT_EQ(finished(pending).status, 0u);
  // A host closing right after sending its FIN lets the close overtake it; waiting for the
  // tablet's acknowledgement means the tablet reads the end of the stream first.
  EXPECT_TRUE(result.host_fin_before_close);
  ASSERT_TRUE(result.close.has_value());
  EXPECT_EQ(result.close->cause, transport::CloseRecord::Cause::PeerClose);
  EXPECT_EQ(result.close->application_code, 0u);
  EXPECT_EQ(result.stage, Stage::Completed);
}

TEST_F(PairingNetworkTest, FailuresBeforeTheGrantIsRedeemedLeaveItUsable) {
  struct Case {
    const char* name;
    PairingFault fault;
    bool chain;
  };
  // Every fault is refused before the grant is redeemed. The two-certificate chain is refused
  // while connecting, so that client never connects.
  const Case cases[] = {
      {"claim for another TLS key", PairingFault::ClaimForOtherPin, false},
      {"33-byte identity key", PairingFault::IdentityKey33, false},
      {"claim frame of 20481 bytes", PairingFault::OversizedClaimFrame, false},
      {"trailing byte after the claim", PairingFault::TrailingClaimByte, false},
      {"wrong secret", PairingFault::WrongSecret, false},
      {"device id not of its identity key", PairingFault::ForeignDeviceId, false},
      {"two-certificate chain", PairingFault::None, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per case; the loop destroys it at the end, which frees the port for the next
    // case.
    const std::uint64_t handle = create();
    const PairingQrPayload payload = qr_payload(handle);
    PairingClient bad;
    auto failing = accept_async(handle);
    const PairingClientResult rejected =
        run_client(bad, payload, {.fault = c.fault, .two_certificate_chain = c.chain});
    // A refused peer never receives the challenge, let alone completes.
    EXPECT_NE(rejected.stage, Stage::ChallengeReceived);
    EXPECT_NE(rejected.stage, Stage::Completed);
    // A client that did connect is closed with application code 1.
    if (rejected.stage == Stage::Connected) {
      ASSERT_TRUE(rejected.close.has_value());
      EXPECT_EQ(rejected.close->application_code, 1u);
    }
    // A refused handshake is no attempt at the exchange: the same accept goes on waiting.
    if (c.chain) {
      EXPECT_EQ(rejected.stage, Stage::NotConnected);
    } else {
      // Each other fault ends that accept with 2, so a new accept is started for the good tablet.
      EXPECT_EQ(finished(failing).status, 2u);
    }

    PairingClient good;
    // In the chain case the first accept is still waiting, and it is reused for the good tablet.
    auto succeeding = c.chain ? std::move(failing) : accept_async(handle);
    const PairingClientResult paired = run_client(good, payload);
    EXPECT_EQ(finished(succeeding).status, 0u);
    EXPECT_EQ(paired.stage, Stage::Completed);
    // Destroy returns 0, showing the session was still registered after the failure and the
    // success.
    EXPECT_EQ(tw_pairing_network_host_destroy(handle), 0u);
  }
}

TEST_F(PairingNetworkTest, FailuresAfterTheGrantIsRedeemedUseItUp) {
  struct Case {
    const char* name;
    PairingFault fault;
    Stage reached;
  };
  // These faults come after the challenge: a wrong or 63-byte proof leaves the client at
  // ChallengeReceived, and a zero confirmation leaves it at Accepted.
  const Case cases[] = {
      {"wrong proof", PairingFault::WrongProof, Stage::ChallengeReceived},
      {"63-byte proof", PairingFault::ShortProof, Stage::ChallengeReceived},
      {"confirmation 0x00", PairingFault::ConfirmationZero, Stage::Accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t handle = create();
    const PairingQrPayload payload = qr_payload(handle);
    PairingClient bad;
    auto failing = accept_async(handle);
    const PairingClientResult rejected = run_client(bad, payload, {.fault = c.fault});
    EXPECT_EQ(finished(failing).status, 2u);
    EXPECT_EQ(rejected.stage, c.reached);
    ASSERT_TRUE(rejected.close.has_value());
    EXPECT_EQ(rejected.close->application_code, 1u);

    PairingClient good;
    // The grant is spent, so even a correct tablet only connects, and the accept ends with 2.
    auto refused = accept_async(handle);
    const PairingClientResult turned_away = run_client(good, payload);
    EXPECT_EQ(finished(refused).status, 2u);
    EXPECT_EQ(turned_away.stage, Stage::Connected);
    EXPECT_EQ(tw_pairing_network_host_destroy(handle), 0u);
  }
}

TEST_F(PairingNetworkTest, DestroyDuringTheExchangeCancelsItWithCodeTwo) {
  const std::uint64_t handle = create();
  const PairingQrPayload payload = qr_payload(handle);
  PairingClient client;
  auto pending = accept_async(handle);
  // Destroy runs inside the client's after_challenge callback, so it lands while the exchange is
  // still in progress.
  const PairingClientResult result = run_client(
      client, payload,
      {.after_challenge = [&] { EXPECT_EQ(tw_pairing_network_host_destroy(handle), 0u); }});
  EXPECT_EQ(finished(pending).status, 2u);
  EXPECT_EQ(result.stage, Stage::ChallengeReceived);
  ASSERT_TRUE(result.close.has_value());
  // The tablet sees the cancellation as application close code 2, distinct from the 1 used for
  // refusals.
  EXPECT_EQ(result.close->application_code, 2u);
  // The handle is already released, so a second destroy returns 1.
  EXPECT_EQ(tw_pairing_network_host_destroy(handle), 1u);
}

TEST_F(PairingNetworkTest, DestroyEndsAnAcceptBlockedOnAnotherThread) {
  const std::uint64_t handle = create();
  auto pending = accept_async(handle);
  // Nothing to wait for: the accept fails whether destroy lands before or during its wait.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tw_pairing_network_host_destroy(handle), 0u);
  EXPECT_EQ(finished(pending).status, 2u);
  EXPECT_EQ(tw_pairing_network_host_destroy(handle), 1u);

  // Handles are never reused; the next session takes the next number and the same port.
  const std::uint64_t next = create();
  // create expects status 0, so a new session binding the same port shows the destroyed one
  // released it.
  EXPECT_EQ(next, handle + 1);
}

// Peers that fail before the exchange begins do not use up the session's one attempt: a stray
// packet, a client offering another application protocol, one that completes its handshake but
// never opens the stream, and one that trickles its claim beyond the claim's limit (long before
// the grant expires) are dropped, and the same accept call pairs the tablet after them.
TEST_F(PairingNetworkTest, PeersFailingBeforeTheExchangeDoNotUseUpTheAttempt) {
  // Short step limits, so the silent peer and the trickling peer below are dropped within a
  // fraction of a second each.
  PairingTimings timings;
  timings.stream_accept = 300ms;
  timings.claim_read = 500ms;
  // begin is called directly because the export takes no timings. The 60-second grant outlives
  // every peer in this test.
  auto session = NetworkHostPairing::begin(
      PairingRuntime::create(), tw::test::ipv4_address(tw::test::kHostAddress, kPort),
      security::DeviceId{host_device_id_}, tw::test::kHostAddress, host_.certificate_der,
      host_.private_key_der, std::chrono::seconds(60), timings);
  ASSERT_TRUE(session.has_value());
  auto payload = decode_qr((*session)->qr_text());
  ASSERT_TRUE(payload.has_value());
  // session is declared before pending, so it is destroyed only after the future's destructor has
  // waited for accept.
  auto pending = std::async(std::launch::async, [&] { return (*session)->accept(); });

  const sockaddr_storage address = tw::test::ipv4_address(tw::test::kHostAddress, kPort);
  EXPECT_TRUE(tw::test::send_stray_initial(address));
  {
    asio::io_context runtime(1);
    // Stays empty unless the coroutine reached the connect result, so the check below also catches
    // a coroutine that never finished.
    std::optional<bool> refused;
    tw::test::run_coroutine(runtime, [&]() -> asio::awaitable<void> {
      tw::test::TestClientOptions other_protocol;
      other_protocol.application_protocol = "h3";
      auto client = co_await tw::test::TestClient::connect(runtime, address, other_protocol, 5s);
      refused = !client.has_value();
    });
    // A client offering "h3" instead of the pairing protocol fails to connect.
    EXPECT_EQ(refused, std::optional<bool>(true));
  }
  PairingClient silent;
  const PairingClientResult dropped =
      run_client(silent, *payload, {.fault = PairingFault::NeverOpenStream});
  EXPECT_EQ(dropped.stage, Stage::Connected);
  ASSERT_TRUE(dropped.close.has_value());
  EXPECT_EQ(dropped.close->application_code, 1u);
  // A zero-length wait confirms that accept is still blocked, not failed, after the peers above.
  EXPECT_NE(pending.wait_for(0s), std::future_status::ready);

  PairingClient trickling;
  const auto trickleStart = std::chrono::steady_clock::now();
  const PairingClientResult slow =
      run_client(trickling, *payload, {.fault = PairingFault::TrickleClaim});
  EXPECT_EQ(slow.stage, Stage::Connected);
  ASSERT_TRUE(slow.close.has_value());
  EXPECT_EQ(slow.close->application_code, 1u);
  // Held for the claim's limit, not for the grant's minute.
  EXPECT_LT(std::chrono::steady_clock::now() - trickleStart, 10s);
  EXPECT_NE(pending.wait_for(0s), std::future_status::ready);

  PairingClient good;
  const PairingClientResult paired = run_client(good, *payload);
  EXPECT_EQ(paired.stage, Stage::Completed);
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  const auto record = pending.get();
  ASSERT_TRUE(record.has_value());
  // The record accept returns belongs to the tablet that paired, not to any earlier peer.
  EXPECT_EQ(record->device_id, good.device_id());
}

// A tablet trickling a frame cannot hold the session's accept open: the claim read ends when the
// grant expires, every later step at its own limit. A normal pairing fits the same limits.
TEST_F(PairingNetworkTest, TricklingTabletIsDroppedAtTheStepDeadline) {
  PairingTimings timings;
  // Every step after the claim is limited to one second, so a trickled proof fails long before it
  // could finish.
  timings.challenge_send = timings.proof_read = timings.accept_send = 1s;
  timings.confirmation_read = timings.stream_end = 1s;
  struct Case {
    const char* name;
    PairingFault fault;
    std::chrono::seconds ttl;
  };
  // The claim case uses a one-second grant, so grant expiry ends the claim read. The proof case
  // has a 60-second grant, so only proof_read can end it.
  const Case cases[] = {
      {"claim, until the grant expires", PairingFault::TrickleClaim, 1s},
      {"proof", PairingFault::TrickleProof, 60s},
      {"nothing: a normal pairing", PairingFault::None, 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = NetworkHostPairing::begin(
        PairingRuntime::create(), tw::test::ipv4_address(tw::test::kHostAddress, kPort),
        security::DeviceId{host_device_id_}, tw::test::kHostAddress, host_.certificate_der,
        host_.private_key_der, c.ttl, timings);
    ASSERT_TRUE(session.has_value());
    auto payload = decode_qr((*session)->qr_text());
    ASSERT_TRUE(payload.has_value());
    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return (*session)->accept(); });
    PairingClient client;
    const PairingClientResult result = run_client(client, *payload, {.fault = c.fault});
    // Ten seconds exceeds every limit here, so a ready future shows the accept ended on its own.
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    const auto outcome = pending.get();
    if (c.fault == PairingFault::None) {
      EXPECT_TRUE(outcome.has_value());
      EXPECT_EQ(result.stage, Stage::Completed);
      // A normal pairing only has to succeed within the same limits; the timing checks apply to
      // the trickles.
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    // Both trickles end in TimedOut, and the tablet is closed with code 1.
    EXPECT_EQ(outcome.error(), PairingError::TimedOut);
    // A frame trickled to its end would take well over ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    ASSERT_TRUE(result.close.has_value());
    EXPECT_EQ(result.close->application_code, 1u);
  }
}

// Holds the test's own thread id, so the hook throws only on other threads. It is atomic because
// the hook reads it from the runtime thread.
std::atomic<std::thread::id> test_thread;

// A handler that throws on the session's runtime thread (here the endpoint's receive handler, as
// a failed allocation would) neither ends the process nor leaves accept blocked: the session is
// cancelled and accept fails.
TEST_F(PairingNetworkTest, FaultOnTheRuntimeThreadFailsTheAccept) {
  const std::uint64_t handle = create();
  test_thread = std::this_thread::get_id();
  // The hook is global to the transport, so it is cleared as soon as the accept has failed, before
  // destroy and before any later test.
  transport::testing::set_fault_hook([](transport::testing::FaultSite site) {
    if (site == transport::testing::FaultSite::DatagramReceive &&
        std::this_thread::get_id() != test_thread.load()) {
      throw std::bad_alloc();
    }
  });
  auto pending = accept_async(handle);
  // A stray initial packet reaches the endpoint's receive handler, which is where the hook throws.
  EXPECT_TRUE(tw::test::send_stray_initial(tw::test::ipv4_address(tw::test::kHostAddress, kPort)));
  // The exception cancels the session instead of ending the process, and the blocked accept
  // returns 2.
  EXPECT_EQ(finished(pending).status, 2u);
  transport::testing::set_fault_hook(nullptr);
  // The session is still registered after the fault, so destroy returns 0.
  EXPECT_EQ(tw_pairing_network_host_destroy(handle), 0u);
}

TEST_F(PairingNetworkTest, TooSmallAcceptBufferLosesTheRecord) {
  const std::uint64_t handle = create();
  const PairingQrPayload payload = qr_payload(handle);
  PairingClient client;
  // 100 bytes is less than any record needs, so accept returns 3.
  auto pending = accept_async(handle, 100);
  const PairingClientResult result = run_client(client, payload);
  const AcceptOutcome outcome = finished(pending);
  EXPECT_EQ(outcome.status, 3u);
  // The record has 81 fixed characters plus three 32-byte arrays of 65 to 129 characters each (one
  // to three digits per byte). Its length therefore lies between 81 + 3×65 = 276 and 81 + 3×129 =
  // 468.
  EXPECT_GE(outcome.length, 276u);
  EXPECT_LE(outcome.length, 468u);
  // The tablet completed its side: it believes it is paired.
  EXPECT_EQ(result.stage, Stage::Completed);
}

TEST_F(PairingNetworkTest, BadConfirmationFailsAfterTheDeviceWasStored) {
  // begin is called directly so the test can read the session's trust store afterwards.
  auto session = NetworkHostPairing::begin(
      PairingRuntime::create(), tw::test::ipv4_address(tw::test::kHostAddress, kPort),
      security::DeviceId{host_device_id_}, tw::test::kHostAddress, host_.certificate_der,
      host_.private_key_der, std::chrono::seconds(60));
  ASSERT_TRUE(session.has_value());
  auto payload = decode_qr((*session)->qr_text());
  ASSERT_TRUE(payload.has_value());

  PairingClient client;
  auto pending = std::async(std::launch::async, [&] { return (*session)->accept(); });
  const PairingClientResult result =
      run_client(client, *payload, {.fault = PairingFault::ConfirmationZero});
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  // Accept fails on the zero confirmation, yet the store below already holds the device.
  EXPECT_FALSE(pending.get().has_value());
  EXPECT_EQ(result.stage, Stage::Accepted);

  const auto& shared = (*session)->trust_store();
  // The store is shared with the session, so it is read under its mutex. Its generation reads 1
  // after this single stored device.
  std::lock_guard lock(shared->mutex);
  const auto stored = shared->store.find(security::DeviceId{client.device_id()});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->tls_spki_sha256, client.certificate().pin.bytes());
  EXPECT_EQ(stored->role, protocol::EndpointRole::Client);
  EXPECT_FALSE(stored->revoked);
  EXPECT_EQ(shared->store.generation(), 1u);
}

}  // namespace
}  // namespace tw::pairing
