// The command-line mode of the real executable, without a display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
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
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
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

// Each document is refused before the host says it started: the run ends at once with the
// file and the reason named, instead of a host that listens nowhere and retries for ever.
TEST_F(ExecutableTest, AnUnusableLiveVideoConfigurationEndsTheRunWithItsReason) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no such file
    std::string reason;
  };
  const Case cases[] = {
      {"missing.json", std::nullopt, "die Datei existiert nicht"},
      {"empty.json", "", "die Datei ist leer"},
      {"garbage.json", std::string("\x8f\x01\xfe{\x00\x13garbage\xc3", 12), "kein gültiges JSON"},
      {"truncated.json", R"({"codec":"h264","local_bind":"10.77.0.1:478)", "kein gültiges JSON"},
      {"array.json", "[1,2,3]", "kein JSON-Objekt"},
      {"vp9.json", R"({"codec":"vp9"})", "\"codec\" fehlt"},
      {"incomplete.json", R"({"codec":"h264"})", "der Live-Host lehnt die Konfiguration ab"},
  };
  for (const auto& c : cases) {
    const fs::path path = directory_ / c.name;
    if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
    ChildProcess host(hostBinary(), {"--live-video-config", path.string()}, directory_,
                      environment());
    EXPECT_EQ(host.wait(std::chrono::seconds(10)), 1) << c.name;
    const std::string log = host.standardError();
    EXPECT_NE(log.find("Fehler: Live-Video-Konfiguration \"" + path.string() +
                       "\" ist nicht verwendbar: " + c.reason),
              std::string::npos)
        << c.name << "\n"
        << log;
    EXPECT_NE(log.find("Fehler: Host-Lifecycle ist fehlgeschlagen"), std::string::npos)
        << c.name << "\n"
        << log;
    EXPECT_EQ(log.find("gestartet; wartet"), std::string::npos) << c.name << "\n" << log;
  }
}

// Without any display the menu-bar mode says what it needs before Qt could abort; an
// unknown option is named first and still leads to the menu-bar mode.
TEST_F(ExecutableTest, MenuBarModeWithoutADisplayExplainsAndEndsWithOne) {
  const std::string noDisplay =
      "[Tellwind Host] Fehler: Die Menüleisten-App braucht eine grafische Sitzung (DISPLAY oder "
      "WAYLAND_DISPLAY). Ohne Bildschirm: tellwind-host --live-video-config DATEI\n";
  ChildProcess plain(hostBinary(), {}, directory_, environment());
  EXPECT_EQ(plain.wait(), 1) << "died by a signal or still runs";
  EXPECT_EQ(plain.standardError(), noDisplay);
  EXPECT_EQ(plain.standardOutput(), "");

  ChildProcess unknown(hostBinary(), {"--frobnicate", "--Smoke-Test"}, directory_, environment());
  EXPECT_EQ(unknown.wait(), 1);
  EXPECT_EQ(unknown.standardError(),
            "[Tellwind Host] Warnung: unbekannte Option ignoriert: --frobnicate, --Smoke-Test; "
            "ohne eine Option aus tellwind-host --help startet die Menüleisten-App\n" +
                noDisplay);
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

// The host's system log is a journal that takes nothing: a datagram socket that is never
// read, its queue already full, standing in for /dev/log in a mount namespace of the host's
// own. The host still starts, serves its signal and ends cleanly.
TEST_F(ExecutableTest, AJournalThatDoesNotReadHoldsUpNothing) {
  const fs::path socketPath = directory_ / "journal.sock";
  const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(journal, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int queued = 0;
  while (::send(filler, "<14>x", 5, MSG_DONTWAIT) == 5) ++queued;
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_GT(queued, 0);

  fs::create_directories(directory_ / "dev-upper");
  fs::create_directories(directory_ / "dev-work");
  ChildProcess host("/usr/bin/unshare",
                    {"--mount", "--propagation", "private", "/bin/sh", "-c",
                     "mount -t overlay overlay -o lowerdir=/dev,upperdir=\"$1\",workdir=\"$2\" "
                     "/dev && ln -s \"$3\" /dev/log && exec \"$0\" --request-permissions",
                     hostBinary(), (directory_ / "dev-upper").string(),
                     (directory_ / "dev-work").string(), socketPath.string()},
                    directory_, environment());
  EXPECT_TRUE(eventually([&] {
    return host.standardError().find("Host gestartet") != std::string::npos;
  })) << host.standardError();
  // The socket is the host's journal: once it takes datagrams again, the host's lines
  // arrive.
  bool fromHost = false;
  EXPECT_TRUE(eventually([&] {
    char buffer[2048];
    for (ssize_t n = 0; (n = ::recv(journal, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      fromHost = fromHost || std::string_view(buffer, n).find("com.morvik.tellwind.host[") !=
                                 std::string_view::npos;
    }
    return fromHost;
  }));
  // Full again before the signal: the way out must not wait for the journal either.
  while (::send(filler, "<14>x", 5, MSG_DONTWAIT) == 5) {
  }
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(std::chrono::seconds(10)), 0) << host.standardError();
  EXPECT_NE(host.standardError().find("Host gestoppt"), std::string::npos) << host.standardError();
  ::close(filler);
  ::close(journal);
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
