// Where the host's identity already is decides the store, also when the settings are
// damaged, a symbolic link or gone and the keyring does not answer (a frozen daemon, as a
// keyring slow at login): nothing new is minted and no tablet is unpaired.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "host/kit/stores/device_identity_store.h"
#include "host/kit/stores/trusted_device_store.h"
#include "host/platform/linux/json_file_host_settings.h"
#include "host/platform/linux/system_random_bytes_source.h"
#include "host/platform/linux/trust_store_backends.h"
#include "tests/host/stores/store_test_values.h"
#include "tests/support/session_bus.h"

namespace tw::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWatchdog = 1s;

class QuietLogger final : public host::HostLogging {
 public:
  void info(std::string_view) override {}
  void error(std::string_view) override {}
};

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Resumes the keyring daemon however the test ends.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Frozen() { ::kill(pid_, SIGCONT); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

 private:
  pid_t pid_;
};

TEST(StoreChoiceTest, AFrozenKeyringHoldingTheIdentityNeverLeadsToTheFileStore) {
  auto& bus = test::SessionBus::shared(test::KeyringMode::unlocked);
  ASSERT_GT(bus.keyringPid(), 0);
  const XdgDirectories directories{bus.scratch() / "config", bus.scratch() / "data",
                                   bus.scratch() / "run"};
  QuietLogger logger;
  const fs::path settingsFile = directories.settingsFile();
  fs::create_directories(settingsFile.parent_path());

  // The host ran before on the keyring: an identity and one paired tablet are stored.
  JsonFileHostSettings settings(settingsFile, std::make_shared<QuietLogger>());
  auto first = openTrustStoreBackends(settings, logger, directories, kWatchdog).value();
  ASSERT_EQ(first.kind, TrustStoreBackendKind::secretService);
  const auto identity =
      host::DeviceIdentityStore(first.deviceIdentity, std::make_shared<SystemRandomBytesSource>())
          .loadOrCreate()
          .value();
  ASSERT_TRUE(host::TrustedDeviceStore(first.trustedDevices).upsert(host::test::deviceRecord('a')));

  struct Case {
    const char* what;
    void (*prepare)(const fs::path& file);
  };
  const Case cases[] = {
      {"damaged", [](const fs::path& file) { std::ofstream(file) << R"({"tellwind.store)"; }},
      {"a symbolic link",
       [](const fs::path& file) {
         std::ofstream(file.parent_path() / "elsewhere.json")
             << R"({"tellwind.store.backend": "secret_service"})";
         fs::create_symlink(file.parent_path() / "elsewhere.json", file);
       }},
      {"deleted", [](const fs::path&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(settingsFile);
    c.prepare(settingsFile);
    const std::string before = fs::exists(settingsFile) ? contents(settingsFile) : "";
    {
      const Frozen frozen(bus.keyringPid());
      const auto started = std::chrono::steady_clock::now();
      const auto chosen = openTrustStoreBackends(settings, logger, directories, kWatchdog);
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_FALSE(chosen) << "the frozen keyring must not be passed over";
      EXPECT_EQ(chosen.error().kind, TrustStoreSelectionError::Kind::secretServiceUnusable);
      EXPECT_NE(chosen.error().cause.find("tellwind.store.backend"), std::string::npos)
          << chosen.error().cause;
      // The watchdog's limit, the cancel's grace and some slack: never the prompt's limit.
      EXPECT_LT(took, 4 * kWatchdog) << "the frozen daemon is given up within its limit";
    }
    EXPECT_FALSE(fs::exists(directories.dataDirectory() /
                            "com.morvik.tellwind.host.device-identity--primary"))
        << "no identity was minted in the files";
    EXPECT_EQ(fs::exists(settingsFile) ? contents(settingsFile) : "", before)
        << "nothing was recorded";
    if (std::string(c.what) == "a symbolic link") {
      EXPECT_TRUE(fs::is_symlink(settingsFile));
    }

    // Once the keyring answers again, the next try takes it, with the same identity and the
    // tablet still paired.
    const auto again = openTrustStoreBackends(settings, logger, directories, kWatchdog);
    ASSERT_TRUE(again) << again.error().cause;
    EXPECT_EQ(again->kind, TrustStoreBackendKind::secretService);
    EXPECT_EQ(host::DeviceIdentityStore(again->deviceIdentity,
                                        std::make_shared<SystemRandomBytesSource>())
                  .loadOrCreate()
                  .value(),
              identity);
    EXPECT_EQ(host::TrustedDeviceStore(again->trustedDevices).list().value().size(), 1u);
  }
  EXPECT_EQ(settings.string("tellwind.store.backend"), "secret_service")
      << "recorded once the settings could be written";
}

}  // namespace
}  // namespace tw::platform::linux_
