// The command-line mode of the real executable, without a display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/host/app/host_process.h"

namespace tw::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Probe>
bool eventually(Probe probe) {
  for (int i = 0; i < 1000; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  // No display, and settings and stores of the test's own.
  std::map<std::string, std::string> environment() const {
    return {{"DISPLAY", ""},
            {"XDG_CONFIG_HOME", (directory_ / "config").string()},
            {"XDG_DATA_HOME", (directory_ / "data").string()},
            {"XDG_RUNTIME_DIR", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (directory_ / "no-bus").string()}};
  }

  fs::path directory_;
};

TEST_F(ExecutableTest, OptionsExitCodesAndStatusLines) {
  const fs::path oversized = directory_ / "oversized.json";
  std::ofstream(oversized) << std::string(131'073, ' ');
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string standardOutput;
    std::vector<std::string> inLog;
    std::vector<std::string> notInLog;
  };
  const Case cases[] = {
      {{"--permission-status"},
       1,
       "screen_recording=not_granted\naccessibility=not_granted\n",
       {"Fehler: Bildschirmaufnahme: Berechtigung nicht erteilt"},
       {}},
      // The first option of the table decides; the core runtime is never started.
      {{"--smoke-test", "--permission-status"},
       1,
       "screen_recording=not_granted\naccessibility=not_granted\n",
       {},
       {"Starte Tellwind Core Runtime"}},
      {{"--readiness-status"}, 1, "readiness=permissions_required\n", {}, {}},
      {{"--smoke-test"}, 0, "", {"Starte Tellwind Core Runtime", "Host gestoppt"}, {}},
      {{"--live-video-config"}, 1, "", {"Fehler: Host-Lifecycle ist fehlgeschlagen"}, {}},
      {{"--live-video-config", oversized.string()},
       1,
       "",
       {"Fehler: Host-Lifecycle ist fehlgeschlagen"},
       {"Live-Videohost gestartet"}},
      {{"--live-video-config", (directory_ / "missing.json").string()},
       1,
       "",
       {"Fehler: Host-Lifecycle ist fehlgeschlagen"},
       {}},
      {{"--window-discovery-manual"}, 1, "", {"Fehler: Host-Lifecycle ist fehlgeschlagen"}, {}},
      {{"--version"}, 0, "tellwind-host 0.1.0 (Build ", {}, {}},
  };
  for (const auto& c : cases) {
    const std::string name = c.arguments.front();
    ChildProcess host(hostBinary(), c.arguments, directory_, environment());
    EXPECT_EQ(host.wait(), c.exitCode) << name;
    EXPECT_EQ(host.standardOutput().substr(0, c.standardOutput.size()), c.standardOutput) << name;
    if (c.standardOutput.empty()) {
      EXPECT_EQ(host.standardOutput(), "") << name;
    }
    const std::string log = host.standardError();
    for (const auto& line : c.inLog) EXPECT_NE(log.find(line), std::string::npos) << name << log;
    for (const auto& line : c.notInLog) EXPECT_EQ(log.find(line), std::string::npos) << name << log;
  }
}

TEST_F(ExecutableTest, HelpAnswersOnlyWithoutATableOption) {
  ChildProcess help(hostBinary(), {"--help"}, directory_, environment());
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.standardOutput().find("--live-video-config"), std::string::npos);
}

TEST_F(ExecutableTest, PermissionRequestsWaitForTheSignalAndStopCleanly) {
  ChildProcess host(hostBinary(), {"--request-permissions"}, directory_, environment());
  // Both requests are logged and the core runtime runs until the signal.
  for (int i = 0; i < 1000 && host.standardError().find("Host gestartet") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(host.wait(200ms).has_value()) << "ended without a signal";
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  const std::string log = host.standardError();
  EXPECT_NE(log.find("Host gestoppt"), std::string::npos) << log;
  std::ifstream settings(directory_ / "config" / "tellwind" / "settings.json");
  std::stringstream content;
  content << settings.rdbuf();
  EXPECT_NE(content.str().find("tellwind.permission.requested"), std::string::npos)
      << content.str();
}

// The menu-bar mode without a tray, in a network namespace of its own (no private address,
// so the degraded composition): a second start exits at once, SIGTERM ends the first with 0.
TEST_F(ExecutableTest, MenuBarModeRunsOnceAndEndsOnSignal) {
  auto environment = this->environment();
  environment["QT_QPA_PLATFORM"] = "offscreen";
  environment["XDG_RUNTIME_DIR"] = (directory_ / "runtime").string();
  fs::create_directories(directory_ / "runtime");
  fs::permissions(directory_ / "runtime", fs::perms::owner_all);
  fs::create_directories(directory_ / "first");
  fs::create_directories(directory_ / "second");
  ChildProcess first("/usr/bin/unshare", {"--net", hostBinary()}, directory_ / "first",
                     environment);
  ASSERT_TRUE(
      eventually([&] { return fs::exists(directory_ / "runtime" / "tellwind-host.lock"); }));
  std::this_thread::sleep_for(500ms);  // the first instance holds its lock by now
  ChildProcess second("/usr/bin/unshare", {"--net", hostBinary()}, directory_ / "second",
                      environment);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(second.standardError().find("Tellwind Host läuft bereits"), std::string::npos)
      << second.standardError();
  EXPECT_FALSE(first.wait(100ms).has_value()) << first.standardError();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << first.standardError();
}

}  // namespace
}  // namespace tw::app::testing
