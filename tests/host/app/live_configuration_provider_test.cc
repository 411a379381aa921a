// The menu-bar live host's configuration provider: asked every 100 ms, it says once why the
// live host waits, and once when it no longer does.
#include "host/app/live_configuration_provider.h"

#include <gtest/gtest.h>

#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_device_store.h"
#include "tests/host/app/app_fakes.h"
#include "tests/host/stores/store_test_values.h"

namespace tw::app::testing {
namespace {

// Only screen recording is granted at first, so the first window must log the missing
// accessibility permission once, not once per call.
TEST(LiveConfigurationProviderTest, EachReasonToWaitIsLoggedOnceAndItsEndToo) {
  auto logger = std::make_shared<RecordingLogger>();
  FakePermissions permissions(false, logger);
  permissions.screenRecording->granted = true;
  auto devices =
      std::make_shared<host::TrustedDeviceStore>(std::make_shared<host::MemoryTrustStoreBackend>());
  // The fake clock starts at its epoch and moves only when askFor advances it; the provider reads
  // it through the lambda.
  auto now = std::chrono::steady_clock::time_point{};
  const auto provider = makeLiveConfigurationProvider(permissions.coordinator, devices,
                                                      host::test::networkConfiguration("10.77.0.1"),
                                                      "hevc", logger, [&] { return now; });
  // Calls the provider once per 100 ms of fake time, so 10 seconds means 100 calls, and returns
  // whether the last call produced a configuration.
  const auto askFor = [&](std::chrono::seconds duration) {
    bool made = false;
    for (auto end = now + duration; now < end; now += std::chrono::milliseconds(100)) {
      made = provider().has_value();
    }
    return made;
  };

  // 100 calls lead to exactly three lines.
  EXPECT_FALSE(askFor(std::chrono::seconds(10)));
  EXPECT_EQ(logger->take(), (std::vector<std::string>{
                                "info: Bildschirmaufnahme: Berechtigung erteilt",
                                "error: Bedienungshilfen: Berechtigung nicht erteilt",
                                "info: Live-Host wartet auf die Berechtigung: Bedienungshilfen"}));

  // This state change logs the grant line and moves on to the next reason to wait.
  permissions.accessibility->granted = true;
  EXPECT_FALSE(askFor(std::chrono::seconds(10)));
  EXPECT_EQ(logger->take(),
            (std::vector<std::string>{
                "info: Bedienungshilfen: Berechtigung erteilt",
                "info: Live-Host wartet auf ein gekoppeltes Tablet (im Menü: iPad koppeln …)"}));

  // A reminder every few minutes while it lasts, not more. (The permission lines keep the
  // coordinator's own clock, which hardly moves here.)
  EXPECT_FALSE(askFor(std::chrono::seconds(299)));
  // Exactly one reminder arrives in the 309 seconds since the tablet wait was first logged.
  EXPECT_EQ(logger->take(),
            (std::vector<std::string>{
                "info: Live-Host wartet auf ein gekoppeltes Tablet (im Menü: iPad koppeln …)"}));

  // The revoke below names this record by 64 'a' characters.
  ASSERT_TRUE(devices->upsert(host::test::deviceRecord('a')));
  EXPECT_TRUE(askFor(std::chrono::seconds(10)));
  EXPECT_EQ(logger->take(),
            (std::vector<std::string>{
                "info: Live-Host nimmt gekoppelte Tablets an unter 10.77.0.1:47820"}));

  // Only a revoked tablet left: nobody the live host could admit.
  ASSERT_TRUE(devices->revoke(std::string(64, 'a'), host::HostDate{800'000'000.0}));
  // The wait line returns at once when the state changes, without waiting for the reminder
  // interval.
  EXPECT_FALSE(askFor(std::chrono::seconds(1)));
  EXPECT_EQ(logger->take(),
            (std::vector<std::string>{
                "info: Live-Host wartet auf ein gekoppeltes Tablet (im Menü: iPad koppeln …)"}));
}

// A device list that cannot be read: one error line, with the cause the composition names.
TEST(LiveConfigurationProviderTest, AnUnreadableDeviceListIsLoggedOnceWithItsCause) {
  auto logger = std::make_shared<RecordingLogger>();
  FakePermissions permissions(true, logger);
  auto backend = std::make_shared<host::MemoryTrustStoreBackend>();
  // Every read from the device store fails with the unavailable status.
  backend->failWith(host::KeychainStatus::unavailable);
  auto devices = std::make_shared<host::TrustedDeviceStore>(backend);
  auto now = std::chrono::steady_clock::time_point{};
  const auto provider = makeLiveConfigurationProvider(
      permissions.coordinator, devices, host::test::networkConfiguration("10.77.0.1"), "hevc",
      logger, [&] { return now; },
      [](const host::TrustedDeviceStoreError& error) {
        // The provider appends this formatter's text to its error line.
        return "Ursache " + std::to_string(error.status) + ".";
      });
  // 50 calls over 5 seconds of fake time.
  for (int i = 0; i < 50; ++i, now += std::chrono::milliseconds(100)) {
    EXPECT_FALSE(provider().has_value());
  }
  std::vector<std::string> waiting;
  // Permission lines are logged as well, so only the live host's lines are compared.
  for (const auto& line : logger->take()) {
    if (line.find("Live-Host") != std::string::npos) waiting.push_back(line);
  }
  EXPECT_EQ(waiting,
            (std::vector<std::string>{
                "error: Live-Host wartet: die gekoppelten Geräte sind nicht lesbar. "
                "Ursache " +
                std::to_string(static_cast<int>(host::KeychainStatus::unavailable)) + "."}));
}

}  // namespace
}  // namespace tw::app::testing
