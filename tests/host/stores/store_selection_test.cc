// Choosing the secret store on a session bus without a Secret Service.
#include <gtest/gtest.h>

#include <fstream>

#include "host/kit/stores/memory_host_settings.h"
#include "host/platform/linux/json_file_host_settings.h"
#include "host/platform/linux/secret_service_trust_store_backend.h"
#include "host/platform/linux/trust_store_backends.h"
#include "tests/host/stores/temporary_directory.h"
#include "tests/support/session_bus.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;
using namespace std::chrono_literals;

// Keeps every logged line, split by level and in arrival order, so the tests can compare the exact
// messages that store selection wrote.
class RecordingLogger final : public host::HostLogging {
 public:
  void info(std::string_view message) override { infos.emplace_back(message); }
  void error(std::string_view message) override { errors.emplace_back(message); }
  std::vector<std::string> infos;
  std::vector<std::string> errors;
};

class StoreSelectionTest : public ::testing::Test {
 protected:
  // Runs before each test and asks for the shared test session bus with KeyringMode::none; every
  // expectation below assumes that no Secret Service answers on that bus.
  void SetUp() override { test::SessionBus::shared(test::KeyringMode::none); }
  host::test::TemporaryDirectory temporary_;
  // The config and data roots both sit inside the temporary directory, so any file store that a
  // test creates lands under data and is removed along with it; the third root is passed as
  // std::nullopt.
  XdgDirectories directories_{temporary_.path() / "config", temporary_.path() / "data",
                              std::nullopt};
  // Starts with no backend key at all, so the first open in a test takes the automatic path unless
  // the test records a choice first.
  host::MemoryHostSettings settings_;
  RecordingLogger logger_;
};

TEST_F(StoreSelectionTest, ProbeReportsTheMissingService) {
  // With nothing serving the Secret Service, a probe limited to 2 seconds ends in
  // KeychainStatus::unavailable instead of a value.
  EXPECT_EQ(SecretServiceTrustStoreBackend::probe(2s).error(), KeychainStatus::unavailable);
}

TEST_F(StoreSelectionTest, AutoFallsBackToFilesAndRecordsIt) {
  // Nothing is recorded yet, so opening has to fall back to files; value() would throw here if the
  // open had failed.
  const auto backends = openTrustStoreBackends(settings_, logger_, directories_, 2s).value();
  EXPECT_EQ(backends.kind, TrustStoreBackendKind::file);
  // The fallback is written back to the settings, so later opens read an explicit file choice
  // instead of probing again.
  EXPECT_EQ(settings_.string("tellwind.store.backend"), "file");
  EXPECT_EQ(logger_.infos,
            std::vector<std::string>{"Geheimnisspeicher: Dateien unter " +
                                     (temporary_.path() / "data" / "tellwind").string()});
  // Writing through the trusted-devices store is what creates its file, which confirms that the
  // file backend keeps its data under data/tellwind.
  ASSERT_TRUE(backends.trustedDevices->replace(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(std::filesystem::exists(temporary_.path() / "data" / "tellwind" /
                                      "com.morvik.tellwind.host.trusted-devices--v1"));
}

TEST_F(StoreSelectionTest, RecordedSecretServiceStaysChosenAndSaysWhy) {
  ASSERT_TRUE(settings_.setString("tellwind.store.backend", "secret_service"));
  // A recorded secret_service choice is kept even though the service is missing: the open fails
  // and does not fall back to files.
  const auto failure = openTrustStoreBackends(settings_, logger_, directories_, 2s).error();
  EXPECT_EQ(failure.kind, TrustStoreSelectionError::Kind::secretServiceUnusable);
  // The test only requires that the cause contains the status text; the rest of the wording is
  // left free.
  EXPECT_NE(failure.cause.find("Status -4"), std::string::npos) << failure.cause;
  EXPECT_EQ(settings_.string("tellwind.store.backend"), "secret_service");
  EXPECT_FALSE(std::filesystem::exists(temporary_.path() / "data")) << "no silent file store";
}

// Unreadable settings say nothing about the backend: the identity does. Without any Secret
// Service the files are the only place it can be, and the settings are left as they are.
TEST_F(StoreSelectionTest, UnreadableSettingsFollowTheIdentityAndStayUntouched) {
  const auto data = temporary_.path() / "data" / "tellwind";
  // The first open runs over in-memory settings, takes the file fallback and stores a 32-byte
  // identity that the second open must find again.
  auto stored = openTrustStoreBackends(settings_, logger_, directories_, 2s).value();
  ASSERT_TRUE(stored.deviceIdentity->add(std::vector<std::uint8_t>(32, 7)));
  const auto file = temporary_.path() / "settings.json";
  // Writes JSON that stops right after the key, so the settings file cannot be parsed.
  std::ofstream(file) << "{\"tellwind.store.backend\": ";
  // The damaged settings get their own logger, so any complaints they raise about parsing stay out
  // of logger_.
  JsonFileHostSettings damaged(file, std::make_shared<RecordingLogger>());
  const auto backends = openTrustStoreBackends(damaged, logger_, directories_, 2s).value();
  EXPECT_EQ(backends.kind, TrustStoreBackendKind::file);
  // Reading back the identity from the first open shows that both opens used the same files.
  EXPECT_EQ(backends.deviceIdentity->read().value(), std::vector<std::uint8_t>(32, 7));
  std::ifstream in(file);
  // The file must still hold exactly the broken text, so selection wrote nothing back to settings
  // it could not read.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"tellwind.store.backend\": ");
}

TEST_F(StoreSelectionTest, ExplicitFileAndUnknownValues) {
  // An explicit "file" value is accepted as it stands and yields the file backend.
  ASSERT_TRUE(settings_.setString("tellwind.store.backend", "file"));
  EXPECT_EQ(openTrustStoreBackends(settings_, logger_, directories_, 2s)->kind,
            TrustStoreBackendKind::file);
  // Any value the selector does not know, such as "keychain", fails as unknownSetting, and the
  // cause quotes the value it rejected.
  ASSERT_TRUE(settings_.setString("tellwind.store.backend", "keychain"));
  const auto failure = openTrustStoreBackends(settings_, logger_, directories_, 2s).error();
  EXPECT_EQ(failure.kind, TrustStoreSelectionError::Kind::unknownSetting);
  EXPECT_NE(failure.cause.find("\"keychain\""), std::string::npos) << failure.cause;
}

}  // namespace
}  // namespace tw::platform::linux_
