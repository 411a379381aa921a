// The Secret Service backend against a locked keyring whose unlock prompt nobody answers:
// every call ends at the watchdog, and a locked item is never taken for a missing one.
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

class LockedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = &test::SessionBus::shared(test::KeyringMode::locked); }
  std::shared_ptr<SecretServiceTrustStoreBackend> backend(const std::string& service,
                                                          const std::string& account) {
    return std::make_shared<SecretServiceTrustStoreBackend>(service, account,
                                                            bus_->scratch() / "locks", kWatchdog);
  }
  test::SessionBus* bus_ = nullptr;
};

TEST_F(LockedKeyringTest, ReadingALockedItemTimesOutInsteadOfReportingItMissing) {
  auto item = backend(test::kLockedItemService, test::kLockedItemAccount);
  const auto result = item->read();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), KeychainStatus::timedOut);
}

TEST_F(LockedKeyringTest, WritesTimeOut) {
  auto item = backend("com.morvik.tellwind.test.locked-write", "v1");
  EXPECT_EQ(item->replace(host::test::bytesOf("x")).error(), KeychainStatus::timedOut);
  EXPECT_EQ(item->add(host::test::bytesOf("x")).error(), KeychainStatus::timedOut);
}

TEST_F(LockedKeyringTest, StoresFailWithKeychainFailure) {
  host::TrustedDeviceStore devices(backend("com.morvik.tellwind.test.locked-devices", "v1"));
  EXPECT_EQ(devices.upsert(host::test::deviceRecord('a')).error(),
            host::TrustedDeviceStoreError::keychainFailure(-3));
  // The identity item exists but is locked: no new identity may be drawn over it.
  host::DeviceIdentityStore identity(backend(test::kLockedItemService, test::kLockedItemAccount),
                                     std::make_shared<SystemRandomBytesSource>());
  EXPECT_EQ(identity.loadOrCreate().error(), host::DeviceIdentityStoreError::keychainFailure(-3));
}

}  // namespace
}  // namespace tw::platform::linux_
