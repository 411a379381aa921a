// The product model's status and actions over fake permissions, identity and pairing core.
#include "host/kit/product/host_product_model.h"

#include <gtest/gtest.h>

#include <map>

#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_device_store.h"
#include "tests/host/pairing/recording_logger.h"

namespace tw::host {
namespace {

// Fixed clock value the model reads through its clock lambda, so stamps can be compared exactly: a
// revocation stores revokedAt == kNow, and the fake core's presentation expires at 700'000'000 +
// 120 = 700'000'120.
constexpr HostDate kNow{700'000'000};

// Permission check whose answer the test flips; granted and requests are mutable because both
// overrides are const, and request() counts each call and, when grantOnRequest is set, turns the
// permission on so a following refresh sees it granted.
class SwitchProbe final : public NativePermissionChecking {
 public:
  mutable bool granted = true;
  bool grantOnRequest = false;
  mutable int requests = 0;
  bool isGranted() const override { return granted; }
  void request() const override {
    ++requests;
    if (grantOnRequest) granted = true;
  }
};

class MemoryHistory final : public PermissionRequestHistory {
 public:
  // operator[] inserts false for a permission not yet seen, so wasRequested answers false until
  // recordRequest has run for it.
  bool wasRequested(HostPermission permission) override { return requested[permission]; }
  void recordRequest(HostPermission permission) override { requested[permission] = true; }
  std::map<HostPermission, bool> requested;
};

// Identity store that fails with invalidIdentity while fails is set and otherwise hands back a
// default key.
class FakeIdentityStore final : public DeviceIdentityStoring {
 public:
  bool fails = false;
  std::expected<DeviceIdentityKey, DeviceIdentityStoreError> loadOrCreate() override {
    if (fails) return std::unexpected(DeviceIdentityStoreError::invalidIdentity());
    return DeviceIdentityKey{};
  }
};

// Composition step: a returned string is the cause of a failure, nullopt means the composition
// stands; calls counts every attempt so a test can tell whether refresh retries it.
class FakeComposition final : public HostComposing {
 public:
  std::optional<std::string> cause;
  int calls = 0;
  std::optional<std::string> compose() override {
    ++calls;
    return cause;
  }
};

// Pairing core fake that appends each operation to calls in order, so tests can assert both what
// reached the core and that nothing did.
class FakePairingCore final : public HostPairingCore {
 public:
  bool available = true;
  bool beginFails = false;
  std::vector<std::string> calls;
  std::function<void()> duringBegin;

  bool isAvailable() override { return available; }
  std::expected<PairingPresentation, HostPairingCoreError> beginPairing() override {
    calls.push_back("begin");
    // Runs before the outcome is decided, so a test can inspect the model's status while
    // beginPairing is still inside the core.
    if (duringBegin) duringBegin();
    if (beginFails) return std::unexpected(HostPairingCoreError::unavailable);
    return PairingPresentation{"tellwind://pair/QUJD",
                               HostDate{kNow.secondsSinceReferenceDate + 120}};
  }
  void cancelPairing() override { calls.push_back("cancel"); }
  std::expected<std::vector<TrustedDevice>, PairingOperationError> trustedDevices() override {
    calls.push_back("list");
    return std::vector<TrustedDevice>{};
  }
  std::expected<void, PairingOperationError> renameDevice(std::string_view,
                                                          std::string_view) override {
    calls.push_back("rename");
    return {};
  }
  std::expected<void, PairingOperationError> revokeDevice(std::string_view id) override {
    calls.push_back("revoke " + std::string(id));
    return {};
  }
};

// Builds a store record whose id is 64 copies of digit, e.g. 'a' gives "aaaa…a", with fixed
// 32-byte keys, so ids sort and compare predictably.
TrustedDeviceRecord record(char digit, std::string name, double pairedAt) {
  return TrustedDeviceRecord{.id = std::string(64, digit),
                             .identityPublicKey = std::vector<std::uint8_t>(32, 1),
                             .tlsSPKI = std::vector<std::uint8_t>(32, 2),
                             .name = std::move(name),
                             .pairedAt = HostDate{pairedAt}};
}

class HostProductModelTest : public ::testing::Test {
 protected:
  // The model is built on first use and then kept, so every call in a test, including those inside
  // loops, goes to the same model and its remembered status.
  HostProductModel& model() {
    if (!model_) {
      auto permissions = std::make_shared<HostPermissionCoordinator>(
          screenRecording_, accessibility_, history_, logger_);
      model_ = std::make_unique<HostProductModel>(permissions, identity_, pairing_, store_,
                                                  composition_, logger_, [] { return kNow; });
    }
    return *model_;
  }

  std::shared_ptr<SwitchProbe> screenRecording_ = std::make_shared<SwitchProbe>();
  std::shared_ptr<SwitchProbe> accessibility_ = std::make_shared<SwitchProbe>();
  std::shared_ptr<MemoryHistory> history_ = std::make_shared<MemoryHistory>();
  std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
  std::shared_ptr<FakeIdentityStore> identity_ = std::make_shared<FakeIdentityStore>();
  std::shared_ptr<FakePairingCore> pairing_ = std::make_shared<FakePairingCore>();
  std::shared_ptr<FakeComposition> composition_ = std::make_shared<FakeComposition>();
  std::shared_ptr<MemoryTrustStoreBackend> backend_ = std::make_shared<MemoryTrustStoreBackend>();
  // backend_ is kept beside the store so a test can make the store's storage fail later with
  // failWith.
  std::shared_ptr<TrustedDeviceStore> store_ = std::make_shared<TrustedDeviceStore>(backend_);
  std::unique_ptr<HostProductModel> model_;
};

// Each row fixes one precedence rule: any missing permission yields setupRequired even when
// identity and pairing also fail (row 4), identity failure outranks an unavailable core (row 6),
// and only a lone core failure yields the pairing message.
TEST_F(HostProductModelTest, RefreshPutsPermissionsBeforeIdentityBeforePairing) {
  struct Case {
    bool screenRecording;
    bool accessibility;
    bool identityFails;
    bool pairingAvailable;
    HostProductStatus expected;
  };
  const auto identityFailure =
      HostProductStatus::failed("Geräteidentität konnte nicht sicher gespeichert werden.");
  const auto pairingFailure =
      HostProductStatus::failed("Der sichere Pairing-Core ist in diesem Build nicht verfügbar.");
  const Case cases[] = {
      {true, true, false, true, HostProductStatus::ready()},
      {false, true, false, true, HostProductStatus::setupRequired()},
      {true, false, false, true, HostProductStatus::setupRequired()},
      {false, true, true, false, HostProductStatus::setupRequired()},
      {true, true, true, true, identityFailure},
      {true, true, true, false, identityFailure},
      {true, true, false, false, pairingFailure},
  };
  // The same model serves every row, so each refresh has to recompute from the fakes' current
  // state rather than keep the previous row's status.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.screenRecording << c.accessibility << c.identityFails << c.pairingAvailable);
    screenRecording_->granted = c.screenRecording;
    accessibility_->granted = c.accessibility;
    identity_->fails = c.identityFails;
    pairing_->available = c.pairingAvailable;
    EXPECT_EQ(model().refresh(), c.expected);
    // refresh both returns the status and stores it for status().
    EXPECT_EQ(model().status(), c.expected);
  }
}

TEST_F(HostProductModelTest, TheCompositionsCauseComesAfterPermissionsBeforeIdentityAndPairing) {
  const std::string cause =
      "Die Datei /x/com.morvik.tellwind.host.trusted-devices--v1 ist für andere lesbar.";
  composition_->cause = cause;
  identity_->fails = true;
  pairing_->available = false;
  // With a permission missing, setupRequired still wins over the composition's cause and the other
  // failures.
  screenRecording_->granted = false;
  EXPECT_EQ(model().refresh(), HostProductStatus::setupRequired());
  screenRecording_->granted = true;
  // Once permissions are granted, the composition's cause is reported ahead of the identity and
  // pairing failures.
  EXPECT_EQ(model().refresh(), HostProductStatus::failed(cause));
  EXPECT_EQ(model().status(), HostProductStatus::failed(cause));
  EXPECT_EQ(model().refresh(), HostProductStatus::failed(cause));
  // Three refreshes gave three compose calls: a failed composition is not remembered, it is tried
  // again each time.
  EXPECT_EQ(composition_->calls, 3) << "every refresh re-tries the composition";

  // Once the composition stands, the identity and the pairing core decide again.
  composition_->cause.reset();
  identity_->fails = false;
  pairing_->available = true;
  EXPECT_EQ(model().refresh(), HostProductStatus::ready());

  // Each new failure is logged once, not at every refresh.
  std::vector<std::string> failures;
  for (const auto& line : logger_->lines()) {
    if (line.starts_with("error: Host nicht betriebsbereit: ")) failures.push_back(line);
  }
  EXPECT_EQ(failures, std::vector<std::string>{"error: Host nicht betriebsbereit: " + cause});
}

TEST_F(HostProductModelTest, StartsAsSetupRequired) {
  // Before any refresh has run, the model reports setupRequired.
  EXPECT_EQ(model().status(), HostProductStatus::setupRequired());
}

TEST_F(HostProductModelTest, RequestAsksForThePermissionThenRefreshes) {
  screenRecording_->granted = false;
  EXPECT_EQ(model().refresh(), HostProductStatus::setupRequired());
  screenRecording_->grantOnRequest = true;
  // request asks the probe, records the request in the history and refreshes, so status turns
  // ready without an explicit refresh.
  model().request(HostPermission::screenRecording);
  EXPECT_EQ(screenRecording_->requests, 1);
  EXPECT_TRUE(history_->requested[HostPermission::screenRecording]);
  EXPECT_EQ(model().status(), HostProductStatus::ready());
}

TEST_F(HostProductModelTest, BeginPairingOnlyFromReady) {
  // Every status other than ready is reached in turn: a missing screen permission gives
  // setupRequired, an unavailable core gives the failure, and pairing is reached by one successful
  // begin from ready.
  const HostProductStatus notReady[] = {
      HostProductStatus::setupRequired(),
      HostProductStatus::failed("Der sichere Pairing-Core ist in diesem Build nicht verfügbar."),
      HostProductStatus::pairing(),
  };
  for (const HostProductStatus& status : notReady) {
    SCOPED_TRACE(status.value.index());
    pairing_->calls.clear();
    screenRecording_->granted = !status.isSetupRequired();
    pairing_->available = !status.isFailed();
    model().refresh();
    if (status.isPairing()) {
      ASSERT_TRUE(model().beginPairing().has_value());
    }
    // Cleared again because reaching the pairing status records a "begin"; the refused call must
    // add nothing.
    pairing_->calls.clear();
    const auto begun = model().beginPairing();
    ASSERT_FALSE(begun.has_value());
    // A refused begin reports unavailable, leaves the status as it was and never calls the core.
    EXPECT_EQ(begun.error(), HostPairingCoreError::unavailable);
    EXPECT_EQ(model().status(), status);
    EXPECT_TRUE(pairing_->calls.empty());
  }
}

TEST_F(HostProductModelTest, PairingStatusLastsWhileTheCoreBeginsAndAfter) {
  ASSERT_EQ(model().refresh(), HostProductStatus::ready());
  // The model must already show pairing when the core's beginPairing runs, not only after it
  // returns.
  pairing_->duringBegin = [&] { EXPECT_EQ(model().status(), HostProductStatus::pairing()); };
  const auto begun = model().beginPairing();
  ASSERT_TRUE(begun.has_value());
  EXPECT_EQ(begun->qrPayload, "tellwind://pair/QUJD");
  EXPECT_EQ(model().status(), HostProductStatus::pairing());
}

TEST_F(HostProductModelTest, AFailingBeginReturnsToReady) {
  ASSERT_EQ(model().refresh(), HostProductStatus::ready());
  // A core failure reports the core's error and puts the model back to ready, not to a failure
  // status.
  pairing_->beginFails = true;
  const auto begun = model().beginPairing();
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(), HostPairingCoreError::unavailable);
  EXPECT_EQ(model().status(), HostProductStatus::ready());
}

TEST_F(HostProductModelTest, CancelEndsWithTheRefreshedStatus) {
  ASSERT_EQ(model().refresh(), HostProductStatus::ready());
  ASSERT_TRUE(model().beginPairing().has_value());
  // Cancel refreshes after telling the core, so the revoked accessibility permission turns the
  // result into setupRequired rather than ready.
  accessibility_->granted = false;  // whatever refresh finds now is the result
  model().cancelPairing();
  EXPECT_EQ(pairing_->calls, (std::vector<std::string>{"begin", "cancel"}));
  EXPECT_EQ(model().status(), HostProductStatus::setupRequired());
}

TEST_F(HostProductModelTest, DevicesComeFromTheStoreRevokedOnesIncluded) {
  // Device 'b' is stored first and later revoked; the list still puts 'a' first and keeps 'b' with
  // its revokedAt.
  ASSERT_TRUE(store_->upsert(record('b', "Zweites", 600'000'100)).has_value());
  ASSERT_TRUE(store_->upsert(record('a', "Erstes", 600'000'000)).has_value());
  ASSERT_TRUE(store_->revoke(std::string(64, 'b'), HostDate{650'000'000}).has_value());
  const auto devices = model().trustedDevices();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices,
            (std::vector<TrustedDevice>{
                {std::string(64, 'a'), "Erstes", HostDate{600'000'000}, std::nullopt},
                {std::string(64, 'b'), "Zweites", HostDate{600'000'100}, HostDate{650'000'000}},
            }));
  // Renaming writes straight to the store; the pairing core is not involved.
  ASSERT_TRUE(model().renameDevice(std::string(64, 'a'), "Wohnzimmer").has_value());
  EXPECT_EQ(store_->load(std::string(64, 'a'))->value().name, "Wohnzimmer");
  EXPECT_TRUE(pairing_->calls.empty());

  // A storage failure is passed up unchanged, wrapped as a keychain failure carrying the status
  // code.
  backend_->failWith(KeychainStatus::timedOut);
  const auto failed = model().trustedDevices();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), PairingOperationError(TrustedDeviceStoreError::keychainFailure(
                                statusCode(KeychainStatus::timedOut))));
}

// The store is stamped with the clock's time, then the core is asked to revoke the same id.
TEST_F(HostProductModelTest, RevokeStampsTheStoreThenHasTheCoreEndTheSession) {
  ASSERT_TRUE(store_->upsert(record('c', "iPad", 600'000'000)).has_value());
  ASSERT_TRUE(model().revokeDevice(std::string(64, 'c')).has_value());
  EXPECT_EQ(pairing_->calls, std::vector<std::string>{"revoke " + std::string(64, 'c')});
  EXPECT_EQ(store_->load(std::string(64, 'c'))->value().revokedAt, kNow);

  pairing_->calls.clear();
  // An id missing from the store fails with notFound before the core is called, so calls stays
  // empty.
  const auto unknown = model().revokeDevice(std::string(64, 'd'));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), PairingOperationError(TrustedDeviceStoreError::notFound()));
  EXPECT_TRUE(pairing_->calls.empty());
}

TEST(HostProductStatusTest, FailureMessagesAndDescriptions) {
  EXPECT_EQ(HostProductStatus::failed("x").failureMessage(), "x");
  // failureMessage is empty for any status that is not a failure; failed statuses compare by their
  // message.
  EXPECT_EQ(HostProductStatus::ready().failureMessage(), "");
  EXPECT_NE(HostProductStatus::failed("x"), HostProductStatus::failed("y"));
  EXPECT_EQ(describe(PairingOperationError(TrustedDeviceStoreError::notFound())),
            "Dieses Gerät ist nicht gekoppelt.");
}

}  // namespace
}  // namespace tw::host
