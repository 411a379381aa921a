// The Secret Service backend against a real gnome-keyring-daemon, unlocked, on a private
// session bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "host/kit/stores/device_identity_store.h"
#include "host/kit/stores/host_configuration_store.h"
#include "host/kit/stores/memory_host_settings.h"
#include "host/kit/stores/trusted_device_store.h"
#include "host/platform/linux/secret_service_trust_store_backend.h"
#include "host/platform/linux/system_random_bytes_source.h"
#include "host/platform/linux/trust_store_backends.h"
#include "tests/host/stores/identity_race.h"
#include "tests/host/stores/store_test_values.h"
#include "tests/support/session_bus.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;
using host::SecretBlob;
using host::test::bytesOf;

// Every test takes the bus from SessionBus::shared in unlocked mode and uses its own service name,
// so items from one test do not appear in another.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = &test::SessionBus::shared(test::KeyringMode::unlocked); }

  // The backend is returned by value, with account defaulting to "v1", and lock files go under the
  // scratch directory's locks folder.
  SecretServiceTrustStoreBackend backend(const std::string& service,
                                         const std::string& account = "v1") {
    return SecretServiceTrustStoreBackend(service, account, bus_->scratch() / "locks");
  }

  test::SessionBus* bus_ = nullptr;
};

// The host's schema, as another program (or an older host) would have stored an item.
const SecretSchema kForeignSchema = {"com.morvik.tellwind.Secret",
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// Despite its name, it keeps every message, so a test can check the exact info and error lines.
class NullLogger final : public host::HostLogging {
 public:
  void info(std::string_view message) override { infos.emplace_back(message); }
  void error(std::string_view message) override { errors.emplace_back(message); }
  std::vector<std::string> infos;
  std::vector<std::string> errors;
};

// An item never written reads as success with nullopt, not as an error.
TEST_F(SecretServiceTest, ReadReplaceAndBinaryBlobs) {
  auto item = backend("com.morvik.tellwind.test.blobs");
  EXPECT_EQ(item.read().value(), std::nullopt);
  SecretBlob binary;
  // All 256 byte values, including zero, must survive the round trip.
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<std::uint8_t>(i));
  ASSERT_TRUE(item.replace(binary));
  EXPECT_EQ(item.read().value(), binary);
  ASSERT_TRUE(item.replace(bytesOf("replaced")));
  EXPECT_EQ(item.read().value(), bytesOf("replaced"));
  ASSERT_TRUE(item.replace({}));
  // replace with an empty blob stores a present, empty value, which reads back as an empty
  // SecretBlob rather than nullopt.
  EXPECT_EQ(item.read().value(), SecretBlob{}) << "an empty blob is stored, not absent";
}

// Items are keyed by service and account together: a different account, or a different service
// with the same account, addresses a separate item.
TEST_F(SecretServiceTest, ServiceAndAccountAddressOneItemEach) {
  auto a = backend("com.morvik.tellwind.test.items", "a");
  auto b = backend("com.morvik.tellwind.test.items", "b");
  auto other = backend("com.morvik.tellwind.test.other", "a");
  ASSERT_TRUE(a.replace(bytesOf("A")));
  ASSERT_TRUE(b.replace(bytesOf("B")));
  EXPECT_EQ(a.read().value(), bytesOf("A"));
  EXPECT_EQ(b.read().value(), bytesOf("B"));
  EXPECT_EQ(other.read().value(), std::nullopt);
}

// add fails with duplicateItem when the item exists and leaves the first value in place.
TEST_F(SecretServiceTest, AddCreatesOnlyOnce) {
  auto item = backend("com.morvik.tellwind.test.add");
  ASSERT_TRUE(item.add(bytesOf("first")));
  EXPECT_EQ(item.add(bytesOf("second")).error(), KeychainStatus::duplicateItem);
  EXPECT_EQ(item.read().value(), bytesOf("first"));
}

// The returned backends are copied into shared_ptrs. The reopened store, built on a fresh backend,
// reads what the first store wrote, including revokedAt.
TEST_F(SecretServiceTest, StoresWorkOverIt) {
  auto devices = std::make_shared<SecretServiceTrustStoreBackend>(
      backend("com.morvik.tellwind.test.trusted-devices"));
  host::TrustedDeviceStore store(devices);
  ASSERT_TRUE(store.upsert(host::test::deviceRecord('a')));
  ASSERT_TRUE(store.revoke(std::string(64, 'a'), host::HostDate{800'000'000.0}));
  host::TrustedDeviceStore reopened(std::make_shared<SecretServiceTrustStoreBackend>(
      backend("com.morvik.tellwind.test.trusted-devices")));
  const auto listed = reopened.list().value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].revokedAt, host::HostDate{800'000'000.0});

  host::HostConfigurationStore configurations(std::make_shared<SecretServiceTrustStoreBackend>(
      backend("com.morvik.tellwind.test.network-configuration")));
  ASSERT_TRUE(configurations.save(host::test::networkConfiguration()));
  EXPECT_EQ(configurations.load().value(), host::test::networkConfiguration());
}

// Each racing process prints its identity as 64 hex digits and a newline, giving 65 characters.
// Both lines must match, and must match the 32 bytes left in the keyring.
TEST_F(SecretServiceTest, TwoProcessesRacingTheIdentityGetTheSameBytes) {
  const auto lines =
      host::test::raceIdentityCreation("secret_service", (bus_->scratch() / "locks").string());
  ASSERT_EQ(lines[0].size(), 65u) << lines[0];
  EXPECT_EQ(lines[0], lines[1]);
  auto stored = backend("com.morvik.tellwind.test.race", "primary").read().value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 32u);
  char hex[65];
  // Each call writes two digits and a terminator, which the next pair overwrites. The last
  // terminator lands in hex[64].
  for (std::size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", (*stored)[i]);
  EXPECT_EQ(lines[0], std::string(hex) + "\n");
}

// With empty settings, automatic selection picks the Secret Service, records "secret_service"
// under "tellwind.store.backend", and logs one info line and no errors.
TEST_F(SecretServiceTest, AutoSelectionTakesTheSecretServiceAndRecordsIt) {
  host::MemoryHostSettings settings;
  NullLogger logger;
  const XdgDirectories directories{bus_->scratch() / "config", bus_->scratch() / "data",
                                   bus_->scratch() / "run"};
  const auto backends = openTrustStoreBackends(settings, logger, directories).value();
  EXPECT_EQ(backends.kind, TrustStoreBackendKind::secretService);
  EXPECT_EQ(settings.string("tellwind.store.backend"), "secret_service");
  EXPECT_EQ(logger.infos, std::vector<std::string>{"Geheimnisspeicher: Secret Service"});
  EXPECT_TRUE(logger.errors.empty());
  const auto identity = host::DeviceIdentityStore(backends.deviceIdentity,
                                                  std::make_shared<SystemRandomBytesSource>())
                            .loadOrCreate();
  EXPECT_TRUE(identity);
}

// A value that is not Base64 is damaged content: each store classifies it as the damage it
// knows, and none of them reports the keyring as failing.
TEST_F(SecretServiceTest, AValueThatIsNotBase64IsADamagedItem) {
  const std::string service = "com.morvik.tellwind.test.damaged";
  // The item is written straight through libsecret with the host's schema name and attributes, so
  // the backend finds it under the same service and account.
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&kForeignSchema, SECRET_COLLECTION_DEFAULT, "damaged",
                                         "not base64 at all!", nullptr, &error, "service",
                                         service.c_str(), "account", "v1", nullptr))
      << (error != nullptr ? error->message : "");
  auto item =
      std::make_shared<SecretServiceTrustStoreBackend>(service, "v1", bus_->scratch() / "locks");
  // Undecodable content reads as malformedItem, and describeFailure names the item's service.
  EXPECT_EQ(item->read().error(), KeychainStatus::malformedItem);
  EXPECT_NE(item->describeFailure(KeychainStatus::malformedItem).find(service), std::string::npos);

  host::DeviceIdentityStore identity(item, std::make_shared<SystemRandomBytesSource>());
  // The identity store reports an invalid identity and the device store a corrupt store. The
  // configuration store treats the item as absent, so it is created again.
  EXPECT_EQ(identity.loadOrCreate().error(), host::DeviceIdentityStoreError::invalidIdentity());
  host::TrustedDeviceStore devices(item);
  EXPECT_EQ(devices.list().error(), host::TrustedDeviceStoreError::corruptStore());
  host::HostConfigurationStore configuration(item);
  EXPECT_EQ(configuration.load().value(), std::nullopt) << "made again, like a bad document";
}

}  // namespace
}  // namespace tw::platform::linux_
