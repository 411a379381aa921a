// The X11 permission probes against the test display (Xvfb offers Composite 0.4, DAMAGE,
// MIT-SHM and XTEST) and against displays that do not answer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/stores/memory_host_settings.h"
#include "host/platform/x11/permissions/x11_permission_probes.h"
#include "tests/support/x11_display.h"

namespace tw::platform::x11 {
namespace {

// Keeps logged lines by level so the tests can check that failed probes stay silent and what a
// request logs.
class RecordingLogger final : public host::HostLogging {
 public:
  void info(std::string_view message) override { infos.emplace_back(message); }
  void error(std::string_view message) override { errors.emplace_back(message); }
  std::vector<std::string> infos;
  std::vector<std::string> errors;
};

TEST(X11PermissionProbeTest, TheTestDisplayGrantsBoth) {
  const auto& display = test::X11Display::shared();
  auto logger = std::make_shared<RecordingLogger>();
  // Probes built without a display name use the DISPLAY environment variable, as the unset case
  // below shows; the last probe names the test display explicitly.
  EXPECT_TRUE(X11ScreenRecordingPermissionProbe(logger).isGranted());
  EXPECT_TRUE(X11AccessibilityPermissionProbe(logger).isGranted());
  EXPECT_TRUE(X11ScreenRecordingPermissionProbe(logger, display.name()).isGranted());
}

TEST(X11PermissionProbeTest, NoDisplayGrantsNothing) {
  test::X11Display::shared();
  auto logger = std::make_shared<RecordingLogger>();
  // A display number nobody serves.
  EXPECT_FALSE(X11ScreenRecordingPermissionProbe(logger, ":239").isGranted());
  EXPECT_FALSE(X11AccessibilityPermissionProbe(logger, ":239").isGranted());
  EXPECT_FALSE(X11AccessibilityPermissionProbe(logger, "not a display").isGranted());

  // DISPLAY is saved and restored so that later tests in the same process still reach the test
  // display.
  const std::string saved = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(X11ScreenRecordingPermissionProbe(logger).isGranted());
  EXPECT_FALSE(X11AccessibilityPermissionProbe(logger).isGranted());
  ::setenv("DISPLAY", saved.c_str(), 1);
  // Probes that reach no display report denial without writing any info line.
  EXPECT_TRUE(logger->infos.empty());
}

TEST(X11PermissionProbeTest, RequestRecordsTheHistoryLogsAndChangesNothing) {
  test::X11Display::shared();
  auto logger = std::make_shared<RecordingLogger>();
  auto settings = std::make_shared<host::MemoryHostSettings>();
  // Requested flags are stored under this prefix followed by the permission name, as the settings
  // keys checked below show.
  auto history = std::make_shared<host::UserDefaultsPermissionRequestHistory>(
      settings, "tellwind.permission.requested", logger);
  // The screen probe points at a display nobody serves, so it is denied; the accessibility probe
  // uses the default display, which grants it.
  host::HostPermissionCoordinator coordinator(
      std::make_shared<X11ScreenRecordingPermissionProbe>(logger, ":239"),
      std::make_shared<X11AccessibilityPermissionProbe>(logger), history, logger);

  // A denied permission is recorded in the history, logged at both levels and marked as needing a
  // restart.
  const auto screen = coordinator.request(host::HostPermission::screenRecording);
  EXPECT_TRUE(screen.restartRequired());
  EXPECT_EQ(settings->boolean("tellwind.permission.requested.screenRecording"), true);
  ASSERT_EQ(logger->infos.size(), 1u);
  EXPECT_EQ(logger->infos[0].rfind("Bildschirmaufnahme: X11 kennt keine Berechtigungsabfrage", 0),
            0u)
      << logger->infos[0];
  EXPECT_EQ(logger->errors,
            std::vector<std::string>{"Bildschirmaufnahme: Anfrage gestellt; Neustart und erneute "
                                     "Prüfung erforderlich"});

  const auto access = coordinator.request(host::HostPermission::accessibility);
  EXPECT_TRUE(access.isGranted());
  // A permission that is already granted leaves no request flag behind.
  EXPECT_EQ(settings->boolean("tellwind.permission.requested.accessibility"), std::nullopt);
  EXPECT_EQ(logger->infos.back(), "Bedienungshilfen: Berechtigung erteilt");
  // The X11 opener reports that it opened nothing for accessibility.
  EXPECT_FALSE(X11HostSystemSettingsOpener().open(host::HostPermission::accessibility));
}

}  // namespace
}  // namespace tw::platform::x11
