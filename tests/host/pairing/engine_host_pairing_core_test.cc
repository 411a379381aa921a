// The pairing adapter over scripted pairing exports and the in-memory trusted device store.
#include "host/kit/pairing/engine_host_pairing_core.h"

#include <gtest/gtest.h>
#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <thread>

#include "host/kit/pairing/unavailable_host_pairing_core.h"
#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_device_store.h"
#include "tests/host/pairing/fake_pairing_exports.h"
#include "tests/host/pairing/live_host_hook_recorder.h"
#include "tests/host/pairing/recording_logger.h"

namespace tw::host {
namespace {

using test::FakePairingExports;
using test::LiveHostHookRecorder;
using test::RecordingLogger;

// Fixed clock handed to every adapter made by make(), so expiry, pairing and revocation times
// compare exactly; a 120-second TTL gives an expiry of 700000120.25.
constexpr HostDate kNow{700'000'000.25};
// Exact log lines the adapter writes on success and on a record it will not store; tests compare
// the logger's last line against them.
constexpr char kCompleted[] = "info: Pairing abgeschlossen";
constexpr char kTrustPersistence[] = "info: Pairing fehlgeschlagen: trust_persistence";

// JSON array of count bytes counting up from first and wrapping within a byte, so byteArray(3,
// 0xA0) gives "[160,161,162]".
std::string byteArray(std::size_t count, std::uint8_t first) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    out += std::to_string(static_cast<std::uint8_t>(first + i));
  }
  return out + "]";
}

// Lengths and flags for one trust record. The defaults form a record the adapter stores, and each
// refused case changes one of them.
struct RecordFields {
  std::size_t deviceIDBytes = 32;
  int role = 1;
  std::size_t identityKeyBytes = 32;
  std::size_t spkiBytes = 32;
  bool revoked = false;
};

// The core's trust record document, with the fields of the case.
std::string trustRecord(RecordFields fields = {}) {
  // Device id bytes start at 0xA0, key bytes at 0x10 and digest bytes at 0x40, so each field can
  // be told apart in the stored record.
  return "{\"device_id\":" + byteArray(fields.deviceIDBytes, 0xA0) +
         ",\"role\":" + std::to_string(fields.role) +
         ",\"identity_public_key\":" + byteArray(fields.identityKeyBytes, 0x10) +
         ",\"tls_spki_sha256\":" + byteArray(fields.spkiBytes, 0x40) +
         ",\"revoked\":" + (fields.revoked ? "true" : "false") + "}";
}

// The same counting sequence as byteArray, as raw bytes for comparing with stored keys and
// digests.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(first + i));
  return out;
}

// The id of trustRecord()'s device: a0 a1 … bf.
std::string recordDeviceID() {
  std::string id;
  // Lowercase hex of the 32 device-id bytes that trustRecord() writes, giving 64 characters; this
  // is the id the store is expected to hold.
  for (int i = 0; i < 32; ++i) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%02x", 0xA0 + i);
    id += digits;
  }
  return id;
}

// Fixture whose fake exports, hook recorder, logger and store are shared by every adapter made
// through make() or core().
class EngineHostPairingCoreTest : public ::testing::Test {
 protected:
  // Every hook, export and logger the adapter's threads use is held by shared pointer, so an
  // attempt still winding down cannot outlive what it touches.
  void TearDown() override { EXPECT_TRUE(fake_->endAll()); }

  // Builds an adapter over the fake exports, the hook recorder, the logger and the fixed clock.
  // The identity is identityBytes copies of 0x07, and the creation test shows that only 32 bytes
  // are taken.
  std::expected<std::shared_ptr<EngineHostPairingCore>, HostPairingCoreError> make(
      std::uint32_t ttlSeconds = 120, std::size_t identityBytes = 32) {
    const std::vector<std::uint8_t> identity(identityBytes, 0x07);
    return EngineHostPairingCore::create(configuration_, identity, store_, ttlSeconds,
                                         recorder_->hooks(), logger_,
                                         {.exports = fake_->exports(), .now = [] { return kNow; }});
  }

  // Creates the adapter lazily and caches it in core_; a failed creation records a test failure
  // and leaves core_ null.
  std::shared_ptr<EngineHostPairingCore> core() {
    if (!core_) {
      auto made = make();
      EXPECT_TRUE(made.has_value());
      core_ = made.value_or(nullptr);
    }
    return core_;
  }

  // The background attempt destroys its session while it holds the adapter, and lets go of
  // the adapter only after its last step: once destroy was seen for the times-th time and the
  // count is back to the test's own, the attempt is over.
  void waitForAttemptEnd(std::uint64_t handle, std::size_t destroyCalls = 1) {
    ASSERT_TRUE(fake_->waitForDestroyed(handle, destroyCalls));
    // A use_count() of 1 means only core_ still holds the adapter. After ten seconds the assertion
    // below fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (core_.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(core_.use_count(), 1);
  }

  // Begins a session and waits until its background accept blocks.
  std::uint64_t beginAndWait() {
    const auto presentation = core()->beginPairing();
    EXPECT_TRUE(presentation.has_value());
    // With no live session the handle is 0, which no session holds, so waitForAccept times out and
    // the test fails.
    const std::uint64_t handle = fake_->live().empty() ? 0 : fake_->live().back();
    EXPECT_TRUE(fake_->waitForAccept(handle));
    return handle;
  }

  // Finishes the attempt and waits until the adapter is done with it.
  void finish(std::uint64_t handle, FakePairingExports::AcceptResult result) {
    fake_->finishAccept(handle, std::move(result));
    waitForAttemptEnd(handle);
  }

  HostNetworkConfiguration configuration_{
      .bindAddress = "10.77.0.1",
      .port = 47820,
      .certificateDER = {0x30, 0x82, 0x01},
      .privateKeyPKCS8 = {0x30, 0x81, 0x02},
      .notBefore = HostDate{-820'540'800},
      .notAfter = HostDate{66'111'811'200},
  };
  // Kept apart from the store so a test can make the backend fail with failWith.
  std::shared_ptr<MemoryTrustStoreBackend> backend_ = std::make_shared<MemoryTrustStoreBackend>();
  std::shared_ptr<TrustedDeviceStore> store_ = std::make_shared<TrustedDeviceStore>(backend_);
  // exports() calls shared_from_this, which needs the fake to be owned by a shared_ptr.
  std::shared_ptr<FakePairingExports> fake_ = std::make_shared<FakePairingExports>();
  std::shared_ptr<LiveHostHookRecorder> recorder_ = std::make_shared<LiveHostHookRecorder>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<EngineHostPairingCore> core_;
};

TEST_F(EngineHostPairingCoreTest, CreationNeedsPairingExportsOfVersionTwoAndATTLOf30To300) {
  struct Case {
    std::uint32_t abiVersion;
    std::uint32_t ttlSeconds;
    std::size_t identityBytes;
    bool created;
  };
  // ABI 2 and 4 are accepted and 1 is refused. TTLs 30 and 300 pass while 29 and 301 do not, and
  // the identity must be exactly 32 bytes.
  const Case cases[] = {
      {4, 30, 32, true},  {4, 300, 32, true},  {4, 29, 32, false},  {4, 301, 32, false},
      {2, 120, 32, true}, {1, 120, 32, false}, {4, 120, 31, false}, {4, 120, 33, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "abi " << c.abiVersion << ", ttl " << c.ttlSeconds
                                    << ", key " << c.identityBytes);
    // Changing the fake's version before each make() decides what the adapter reads when it checks
    // the exports.
    fake_->abiVersion = c.abiVersion;
    const auto made = make(c.ttlSeconds, c.identityBytes);
    EXPECT_EQ(made.has_value(), c.created);
    if (!made) {
      EXPECT_EQ(made.error(), HostPairingCoreError::unavailable);
    }
  }
}

TEST_F(EngineHostPairingCoreTest, HostDeviceIDIsTheDigestOfTheEd25519SubjectPublicKeyInfo) {
  // RFC 8032, section 7.1, test 1.
  const std::array<std::uint8_t, 32> seed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60,
                                             0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
                                             0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19,
                                             0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  const std::array<std::uint8_t, 32> publicKey = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7,
                                                  0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
                                                  0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25,
                                                  0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
  std::vector<std::uint8_t> spki = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                    0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
  spki.insert(spki.end(), publicKey.begin(), publicKey.end());
  // The expected id is the SHA-256 of the 12-byte prefix followed by the 32-byte key, 44 bytes in
  // all.
  std::array<std::uint8_t, 32> expected{};
  sha256_ctx sha{};
  sha256_init(&sha);
  sha256_update(&sha, spki.size(), spki.data());
  sha256_digest(&sha, expected.size(), expected.data());

  const auto id = hostDeviceID(seed);  // the real exports
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, expected);

  // The adapter publishes that id in its sessions.
  const auto made = EngineHostPairingCore::create(configuration_, seed, store_, 120, {}, logger_);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->deviceID(), expected);
}

TEST_F(EngineHostPairingCoreTest, BeginSuspendsTheListenerThenOpensASessionOnTheConfiguredAddress) {
  // Starts at a value the check below cannot match, so the test fails if suspend is never called;
  // a result of 0 proves the listener is suspended before any session is created.
  std::size_t sessionsAtSuspend = 99;
  LiveHostPairingHooks hooks = recorder_->hooks();
  hooks.suspendListener = [&] { sessionsAtSuspend = fake_->created().size(); };
  auto made = EngineHostPairingCore::create(
      configuration_, std::vector<std::uint8_t>(32, 0x07), store_, 120, hooks, logger_,
      {.exports = fake_->exports(), .now = [] { return kNow; }});
  ASSERT_TRUE(made.has_value());
  core_ = *made;

  // Whatever QR text the exports give is handed out as the payload unchanged.
  fake_->qrText = "tellwind://pair/ZXhhbXBsZQ";
  const auto presentation = core_->beginPairing();
  ASSERT_TRUE(presentation.has_value());
  EXPECT_EQ(sessionsAtSuspend, 0u);
  EXPECT_EQ(presentation->qrPayload, "tellwind://pair/ZXhhbXBsZQ");
  EXPECT_EQ(presentation->expiresAt, HostDate{kNow.secondsSinceReferenceDate + 120});

  const auto created = fake_->created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].address, "10.77.0.1:47820");
  EXPECT_EQ(created[0].ttlSeconds, 120u);
  EXPECT_EQ(created[0].hostDeviceID,
            std::vector<std::uint8_t>(core_->deviceID().begin(), core_->deviceID().end()));
  EXPECT_EQ(created[0].certificate, configuration_.certificateDER);
  EXPECT_EQ(created[0].privateKey, configuration_.privateKeyPKCS8);
  // The session waits for its tablet; the listener stays suspended meanwhile.
  EXPECT_TRUE(fake_->waitForAccept(1));
  EXPECT_EQ(recorder_->count("resume"), 0u);
  EXPECT_TRUE(fake_->destroyed().empty());
}

TEST_F(EngineHostPairingCoreTest, ASuccessfulAttemptStoresTheTabletAndResumesTheListener) {
  const std::uint64_t handle = beginAndWait();
  // Status 0 with the default record is the path that stores a device.
  finish(handle, {.status = 0, .record = trustRecord()});

  EXPECT_TRUE(logger_->waitFor(kCompleted));
  const auto records = store_->list();
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  // The stored id is the hex of the record's device_id, and keys and digest are copied byte for
  // byte. pairedAt comes from the fixed clock, and no revocation is set.
  const TrustedDeviceRecord expected{
      .id = recordDeviceID(),
      .identityPublicKey = bytes(32, 0x10),
      .tlsSPKI = bytes(32, 0x40),
      .name = "iPad",
      .pairedAt = kNow,
      .lastSeen = std::nullopt,
      .revokedAt = std::nullopt,
  };
  EXPECT_EQ(records->front(), expected);
  EXPECT_EQ(fake_->destroyed(), std::vector<std::uint64_t>{handle});
  // Exactly one suspend and one resume: a finished attempt hands the listener back once.
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"suspend", "resume"}));
}

TEST_F(EngineHostPairingCoreTest, ARecordBreakingARuleIsNotStored) {
  struct Case {
    const char* name;
    std::string record;
  };
  // Each case breaks one rule: a role other than 1, a revoked flag, a wrong key, id or digest
  // length, broken JSON, an out-of-range byte, or a missing revoked member.
  const Case cases[] = {
      {"role 0", trustRecord({.role = 0})},
      {"role 2", trustRecord({.role = 2})},
      {"revoked", trustRecord({.revoked = true})},
      {"33-byte identity key", trustRecord({.identityKeyBytes = 33})},
      {"31-byte device id", trustRecord({.deviceIDBytes = 31})},
      {"33-byte SPKI digest", trustRecord({.spkiBytes = 33})},
      {"not JSON", "{\"device_id\":[1,2"},
      {"a byte of 256",
       "{\"device_id\":[256],\"role\":1,\"identity_public_key\":[],"
       "\"tls_spki_sha256\":[],\"revoked\":false}"},
      {"revoked missing", "{\"device_id\":" + byteArray(32, 0) +
                              ",\"role\":1,"
                              "\"identity_public_key\":" +
                              byteArray(32, 0) + ",\"tls_spki_sha256\":" + byteArray(32, 0) + "}"},
  };
  // The same adapter runs every case in turn, so resumes grows by one per attempt; a record that
  // is not stored still resumes the listener exactly once.
  std::size_t resumes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t handle = beginAndWait();
    finish(handle, {.status = 0, .record = c.record});
    EXPECT_EQ(logger_->lines().back(), kTrustPersistence);
    EXPECT_EQ(recorder_->count("resume"), ++resumes);
    const auto records = store_->list();
    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->empty());
  }
}

TEST_F(EngineHostPairingCoreTest, AFailedAttemptLogsItsStatusAndResumesTheListener) {
  struct Case {
    FakePairingExports::AcceptResult result;
    const char* line;
  };
  // A nonzero accept status is logged as it is. Status 0 with a reported length of 0 or 4097 is
  // logged as status 0, and nothing is stored.
  const Case cases[] = {
      {{.status = 2}, "info: Pairing fehlgeschlagen: accept_status=2"},
      {{.status = 4}, "info: Pairing fehlgeschlagen: accept_status=4"},
      // Success with an impossible length counts as a failure with status 0.
      {{.status = 0, .record = "", .length = 0}, "info: Pairing fehlgeschlagen: accept_status=0"},
      {{.status = 0, .record = trustRecord(), .length = 4'097},
       "info: Pairing fehlgeschlagen: accept_status=0"},
  };
  std::size_t resumes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::uint64_t handle = beginAndWait();
    finish(handle, c.result);
    EXPECT_EQ(logger_->lines().back(), c.line);
    EXPECT_EQ(recorder_->count("resume"), ++resumes);
    EXPECT_EQ(fake_->destroyed().back(), handle);
  }
  // After all four failures the store is still empty.
  EXPECT_TRUE(store_->list()->empty());
}

TEST_F(EngineHostPairingCoreTest, PairingARevokedTabletAgainRenewsItsOneRecord) {
  // A revoked record with the same id as trustRecord()'s device is in the store before pairing.
  ASSERT_TRUE(store_
                  ->upsert(TrustedDeviceRecord{
                      .id = recordDeviceID(),
                      .identityPublicKey = bytes(32, 0x10),
                      .tlsSPKI = bytes(32, 0x40),
                      .name = "Altes Tablet",
                      .pairedAt = HostDate{600'000'000},
                      .revokedAt = HostDate{650'000'000},
                  })
                  .has_value());
  const std::uint64_t handle = beginAndWait();
  finish(handle, {.status = 0, .record = trustRecord()});
  EXPECT_TRUE(logger_->waitFor(kCompleted));
  const auto records = store_->list();
  ASSERT_TRUE(records.has_value());
  // The old record is replaced rather than joined by a second one; the name, pairedAt and cleared
  // revocation all come from the new attempt.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().name, "iPad");
  EXPECT_EQ(records->front().pairedAt, kNow);
  EXPECT_FALSE(records->front().revokedAt.has_value());
}

TEST_F(EngineHostPairingCoreTest, AStoreFailureIsLoggedAsTrustPersistence) {
  // Every backend call now fails, so storing fails even after a good accept.
  backend_->failWith(KeychainStatus::ioFailure);
  const std::uint64_t handle = beginAndWait();
  finish(handle, {.status = 0, .record = trustRecord()});
  EXPECT_EQ(logger_->lines().back(), kTrustPersistence);
  EXPECT_EQ(recorder_->count("resume"), 1u);
}

TEST_F(EngineHostPairingCoreTest, AFailedBeginEndsItsSessionAndResumesTheListener) {
  struct Case {
    const char* name;
    std::function<void(FakePairingExports&)> script;
    bool sessionCreated;
  };
  // Create failures, including handle 0, leave no session to destroy. Every later failure happens
  // after create, so that session is destroyed once.
  const Case cases[] = {
      {"create fails", [](FakePairingExports& f) { f.createStatus = 2; }, false},
      {"create gives handle 0", [](FakePairingExports& f) { f.nextHandle = 0; }, false},
      {"size query answers 0", [](FakePairingExports& f) { f.qrSizeStatus = 0; }, true},
      {"size query answers 1", [](FakePairingExports& f) { f.qrSizeStatus = 1; }, true},
      {"empty QR text", [](FakePairingExports& f) { f.qrSizeLength = 0; }, true},
      {"QR text of 4097 bytes", [](FakePairingExports& f) { f.qrSizeLength = 4'097; }, true},
      {"copy fails", [](FakePairingExports& f) { f.qrCopyStatus = 4; }, true},
      {"QR text not UTF-8", [](FakePairingExports& f) { f.qrText = "tellwind://\xC3("; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake and recorder for each case are picked up by make() below, so calls and destroys
    // start at zero.
    fake_ = std::make_shared<FakePairingExports>();
    recorder_ = std::make_shared<LiveHostHookRecorder>();
    c.script(*fake_);
    auto made = make();
    ASSERT_TRUE(made.has_value());
    const auto presentation = (*made)->beginPairing();
    ASSERT_FALSE(presentation.has_value());
    EXPECT_EQ(presentation.error(), HostPairingCoreError::unavailable);
    EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_EQ(fake_->destroyed().size(), c.sessionCreated ? 1u : 0u);
    EXPECT_TRUE(fake_->live().empty());
    // No failed begin may ever reach accept.
    for (const auto& call : fake_->calls()) EXPECT_NE(call, "accept");
  }
}

TEST_F(EngineHostPairingCoreTest, ASecondBeginFailsAndEndsTheActiveSession) {
  const std::uint64_t first = beginAndWait();
  // A begin while a session is live is refused, and it also ends that session without creating a
  // second one.
  const auto second = core()->beginPairing();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), HostPairingCoreError::unavailable);
  EXPECT_EQ(fake_->created().size(), 1u);
  EXPECT_TRUE(fake_->live().empty());
  EXPECT_EQ(fake_->destroyed().front(), first);
  // The ended session's attempt reports the cancellation and resumes once more.
  EXPECT_TRUE(logger_->waitFor("info: Pairing fehlgeschlagen: accept_status=2"));
  // Destroy is seen twice for the first handle: once from the refused begin and once from the
  // ended attempt itself.
  waitForAttemptEnd(first, 2);
  // Both begins suspend; one resume comes from the refused begin and one from the ended attempt.
  EXPECT_EQ(recorder_->calls(),
            (std::vector<std::string>{"suspend", "suspend", "resume", "resume"}));
  // Idle again: the next begin opens a new session.
  EXPECT_NE(beginAndWait(), first);
}

TEST_F(EngineHostPairingCoreTest, CancelWithoutASessionOnlyResumesTheListener) {
  // With nothing to end, cancel calls no export and only resumes.
  core()->cancelPairing();
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"resume"});
  EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(EngineHostPairingCoreTest, CancelDestroysTheSessionAndTheAttemptResumesOnceMore) {
  const std::uint64_t handle = beginAndWait();
  core()->cancelPairing();
  EXPECT_EQ(fake_->destroyed().front(), handle);
  waitForAttemptEnd(handle, 2);
  EXPECT_EQ(logger_->lines().back(), "info: Pairing fehlgeschlagen: accept_status=2");
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"suspend", "resume", "resume"}));
  // The attempt destroyed the gone handle once more; nothing else was ended.
  EXPECT_EQ(fake_->destroyed(), (std::vector<std::uint64_t>{handle, handle}));
}

TEST_F(EngineHostPairingCoreTest, ACancelledAttemptDoesNotResumeTheListenerUnderANewerSession) {
  const std::uint64_t first = beginAndWait();
  // Keeps the first attempt blocked inside accept after its session is destroyed, so the second
  // begin happens before that attempt finishes.
  fake_->holdDestroyedAccepts();
  core()->cancelPairing();
  const std::uint64_t second = beginAndWait();
  ASSERT_NE(second, first);
  // On release the first attempt gets status 2 while a newer session is live, and it must not
  // resume the listener for that session.
  fake_->releaseDestroyedAccepts();
  waitForAttemptEnd(first, 2);
  EXPECT_EQ(logger_->lines().back(), "info: Pairing fehlgeschlagen: accept_status=2");
  // There is one resume, from cancel only; the trailing suspend belongs to the second session,
  // which stays live.
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"suspend", "resume", "suspend"}));
  EXPECT_EQ(fake_->live(), std::vector<std::uint64_t>{second});
}

TEST_F(EngineHostPairingCoreTest, RevokeStampsTheRecordAndStopsTheLiveSession) {
  ASSERT_TRUE(store_
                  ->upsert(TrustedDeviceRecord{.id = recordDeviceID(),
                                               .identityPublicKey = bytes(32, 0x10),
                                               .tlsSPKI = bytes(32, 0x40),
                                               .name = "iPad",
                                               .pairedAt = HostDate{600'000'000}})
                  .has_value());
  // An unknown id gives notFound and calls no hook.
  const auto unknown = core()->revokeDevice(std::string(64, 'f'));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), PairingOperationError(TrustedDeviceStoreError::notFound()));
  EXPECT_TRUE(recorder_->calls().empty());

  // Revoking a known id calls the stop hook once and stamps revokedAt with the fixed clock.
  ASSERT_TRUE(core()->revokeDevice(recordDeviceID()).has_value());
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"stop"});
  const auto devices = core()->trustedDevices();
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ(devices->front().revokedAt, kNow);
}

TEST_F(EngineHostPairingCoreTest, ListAndRenamePassTheStoreThrough) {
  ASSERT_TRUE(store_
                  ->upsert(TrustedDeviceRecord{.id = recordDeviceID(),
                                               .identityPublicKey = bytes(32, 0x10),
                                               .tlsSPKI = bytes(32, 0x40),
                                               .name = "iPad",
                                               .pairedAt = HostDate{600'000'000}})
                  .has_value());
  ASSERT_TRUE(core()->renameDevice(recordDeviceID(), "Küchen-iPad").has_value());
  const auto renamed = core()->trustedDevices();
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(*renamed, (std::vector<TrustedDevice>{
                          {recordDeviceID(), "Küchen-iPad", HostDate{600'000'000}, std::nullopt}}));
  // An empty name is refused by the store as an invalid record.
  const auto empty = core()->renameDevice(recordDeviceID(), "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), PairingOperationError(TrustedDeviceStoreError::invalidRecord()));

  // Backend failures reach the caller as keychainFailure carrying the backend's status code.
  backend_->failWith(KeychainStatus::ioFailure);
  const auto failed = core()->trustedDevices();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), PairingOperationError(TrustedDeviceStoreError::keychainFailure(
                                statusCode(KeychainStatus::ioFailure))));
}

TEST_F(EngineHostPairingCoreTest, ReleasingTheAdapterDestroysItsSession) {
  const std::uint64_t handle = beginAndWait();
  // Releasing the test's reference ends the session at once: destroy has been called for the
  // handle by the time reset returns.
  core_.reset();
  EXPECT_EQ(fake_->destroyed(), std::vector<std::uint64_t>{handle});
  // endAll then waits for the blocked accept to return.
  EXPECT_TRUE(fake_->endAll());
}

TEST(UnavailableHostPairingCoreTest, RefusesEverything) {
  // Every call on this core is refused with unavailable, and cancel has nothing to end.
  UnavailableHostPairingCore core;
  EXPECT_FALSE(core.isAvailable());
  EXPECT_EQ(core.beginPairing().error(), HostPairingCoreError::unavailable);
  const PairingOperationError unavailable = HostPairingCoreError::unavailable;
  EXPECT_EQ(core.trustedDevices().error(), unavailable);
  EXPECT_EQ(core.renameDevice("a", "b").error(), unavailable);
  EXPECT_EQ(core.revokeDevice("a").error(), unavailable);
  core.cancelPairing();
  EXPECT_EQ(describe(unavailable),
            "Pairing ist in diesem Build nicht verfügbar. Der Host bleibt geschlossen.");
}

}  // namespace
}  // namespace tw::host
