// Choosing the secret store on a session bus without a Secret Service.
#include <gtest/gtest.h>

#include "host/kit/stores/memory_host_settings.h"
#include "host/platform/linux/secret_service_trust_store_backend.h"
#include "host/platform/linux/trust_store_backends.h"
#include "tests/host/stores/temporary_directory.h"
#include "tests/support/session_bus.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;
using namespace std::chrono_literals;

class RecordingLogger final : public host::HostLogging {
 public:
  void info(std::string_view message) override { infos.emplace_back(message); }
  void error(std::string_view message) override { errors.emplace_back(message); }
  std::vector<std::string> infos;
  std::vector<std::string> errors;
};

class StoreSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { test::SessionBus::shared(test::KeyringMode::none); }
  host::test::TemporaryDirectory temporary_;
  XdgDirectories directories_{temporary_.path() / "config", temporary_.path() / "data",
                              std::nullopt};
  host::MemoryHostSettings settings_;
  RecordingLogger logger_;
};

TEST_F(StoreSelectionTest, ProbeReportsTheMissingService) {
  EXPECT_EQ(SecretServiceTrustStoreBackend::probe(2s).error(), KeychainStatus::unavailable);
}

TEST_F(StoreSelectionTest, AutoFallsBackToFilesAndRecordsIt) {
  const auto backends = openTrustStoreBackends(settings_, logger_, directories_, 2s).value();
  EXPECT_EQ(backends.kind, TrustStoreBackendKind::file);
  EXPECT_EQ(settings_.string("tellwind.store.backend"), "file");
  EXPECT_EQ(logger_.infos,
            std::vector<std::string>{"Geheimnisspeicher: Dateien unter " +
                                     (temporary_.path() / "data" / "tellwind").string()});
  ASSERT_TRUE(backends.trustedDevices->replace(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(std::filesystem::exists(temporary_.path() / "data" / "tellwind" /
                                      "com.morvik.tellwind.host.trusted-devices--v1"));
}

TEST_F(StoreSelectionTest, RecordedSecretServiceStaysChosenAndSaysWhy) {
  ASSERT_TRUE(settings_.setString("tellwind.store.backend", "secret_service"));
  const auto backends = openTrustStoreBackends(settings_, logger_, directories_, 2s).value();
  EXPECT_EQ(backends.kind, TrustStoreBackendKind::secretService);
  EXPECT_EQ(backends.unavailable, KeychainStatus::unavailable);
  EXPECT_EQ(settings_.string("tellwind.store.backend"), "secret_service");
  ASSERT_EQ(logger_.errors.size(), 1u);
  EXPECT_NE(logger_.errors[0].find("Status -4"), std::string::npos) << logger_.errors[0];
  EXPECT_EQ(backends.deviceIdentity->read().error(), KeychainStatus::unavailable);
  EXPECT_FALSE(std::filesystem::exists(temporary_.path() / "data")) << "no silent file store";
}

TEST_F(StoreSelectionTest, ExplicitFileAndUnknownValues) {
  ASSERT_TRUE(settings_.setString("tellwind.store.backend", "file"));
  EXPECT_EQ(openTrustStoreBackends(settings_, logger_, directories_, 2s)->kind,
            TrustStoreBackendKind::file);
  ASSERT_TRUE(settings_.setString("tellwind.store.backend", "keychain"));
  EXPECT_EQ(openTrustStoreBackends(settings_, logger_, directories_, 2s).error(),
            TrustStoreSelectionError::unknownSetting);
  ASSERT_EQ(logger_.errors.size(), 1u);
  EXPECT_NE(logger_.errors[0].find("keychain"), std::string::npos);
}

}  // namespace
}  // namespace tw::platform::linux_
