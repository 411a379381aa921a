// The Secret Service backend against a locked keyring whose unlock prompt nobody answers:
// every call ends at its prompt's limit, and a locked item is never taken for a missing one.
//
// gnome-keyring-daemon 42 may abort when a client dismisses an unlock prompt that its
// prompter never took up; after that the bus has no Secret Service, so calls after the
// first may fail with unavailable instead of timedOut. Both are keychain failures, which
// is what these tests are about: nothing hangs, nothing is created over a locked item.
#include <gtest/gtest.h>

#include "host/kit/stores/device_identity_store.h"
#include "host/kit/stores/trusted_device_store.h"
#include "host/platform/linux/secret_service_trust_store_backend.h"
#include "host/platform/linux/system_random_bytes_source.h"
#include "tests/host/stores/store_test_values.h"
#include "tests/support/session_bus.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;
using namespace std::chrono_literals;

constexpr auto kWatchdog = 500ms;
constexpr auto kPromptLimit = 1s;

bool isLockedOrGone(KeychainStatus status) {
  return status == KeychainStatus::timedOut || status == KeychainStatus::unavailable;
}

class LockedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = &test::SessionBus::shared(test::KeyringMode::locked); }
  std::shared_ptr<SecretServiceTrustStoreBackend> backend(const std::string& service,
                                                          const std::string& account) {
    return std::make_shared<SecretServiceTrustStoreBackend>(
        service, account, bus_->scratch() / "locks", kWatchdog, kPromptLimit);
  }
  test::SessionBus* bus_ = nullptr;
};

// Runs first (tests run in declaration order): it meets the keyring daemon still alive.
TEST_F(LockedKeyringTest, ReadingALockedItemTimesOutInsteadOfReportingItMissing) {
  auto item = backend(test::kLockedItemService, test::kLockedItemAccount);
  const auto result = item->read();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), KeychainStatus::timedOut);
}

TEST_F(LockedKeyringTest, WritesEndInKeychainFailures) {
  auto item = backend("com.morvik.tellwind.test.locked-write", "v1");
  const auto replaced = item->replace(host::test::bytesOf("x"));
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(isLockedOrGone(replaced.error())) << static_cast<int>(replaced.error());
  const auto added = item->add(host::test::bytesOf("x"));
  ASSERT_FALSE(added);
  EXPECT_TRUE(isLockedOrGone(added.error())) << static_cast<int>(added.error());
}

TEST_F(LockedKeyringTest, StoresFailWithKeychainFailure) {
  host::TrustedDeviceStore devices(backend("com.morvik.tellwind.test.locked-devices", "v1"));
  const auto upserted = devices.upsert(host::test::deviceRecord('a'));
  ASSERT_FALSE(upserted);
  EXPECT_EQ(upserted.error().kind, host::TrustedDeviceStoreError::Kind::keychainFailure);
  EXPECT_TRUE(isLockedOrGone(static_cast<KeychainStatus>(upserted.error().status)));

  // The identity item exists but is locked: no new identity may be drawn over it.
  host::DeviceIdentityStore identity(backend(test::kLockedItemService, test::kLockedItemAccount),
                                     std::make_shared<SystemRandomBytesSource>());
  const auto key = identity.loadOrCreate();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind, host::DeviceIdentityStoreError::Kind::keychainFailure);
  EXPECT_TRUE(isLockedOrGone(static_cast<KeychainStatus>(key.error().status)));
}

}  // namespace
}  // namespace tw::platform::linux_
