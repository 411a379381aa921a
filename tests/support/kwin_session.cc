/*
 * Brings up one nested kwin_wayland per test process on a virtual output, using the session bus
 * and runtime directory of the shared session-bus and PipeWire fixtures, and lets tests open
 * windows and run KWin scripts in it. shared builds it on first use, aborts the process if bringUp
 * fails and exports WAYLAND_DISPLAY. Scripts are written to files, then loaded and run over D-Bus.
 * Their print output is read back from kwin.log, where the scripting debug category sends it.
 * scripts_ numbers both the script files and the window logs.
 */
#include "tests/support/kwin_session.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/daemon_process.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/session_bus.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

constexpr char kKWinBinary[] = "/usr/bin/kwin_wayland";
constexpr char kScriptPrefix[] = "js: ";
constexpr char kPrivilegedInterfaces[] =
    "zkde_screencast_unstable_v1,org_kde_plasma_window_management,org_kde_kwin_fake_input";

// Polls every 5 ms. The probe is always tried at least once, and after the deadline it is not
// tried again.
template <typename Probe>
bool waitFor(Probe&& probe, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!probe()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A private connection must be closed before its last reference is dropped.
struct ConnectionDeleter {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionDeleter>;
struct MessageDeleter {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

// Each call opens a fresh private connection, so closing it affects no other user.
// dbus_bus_register sends Hello, and a failure at either step yields null.
Connection connectBus(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  Connection connection(dbus_connection_open_private(address.c_str(), &error));
  if (connection && !dbus_bus_register(connection.get(), &error)) connection.reset();
  dbus_error_free(&error);
  return connection;
}

bool kwinOnBus(const std::string& address) {
  auto connection = connectBus(address);
  if (!connection) return false;
  DBusError error;
  dbus_error_init(&error);
  const bool owned = dbus_bus_name_has_owner(connection.get(), "org.kde.KWin", &error);
  dbus_error_free(&error);
  return owned;
}

// Calls a method of KWin and returns its reply, or null.
Message callKWin(DBusConnection* connection, const std::string& path, const char* interface,
                 const char* method, const std::vector<std::string>& stringArguments) {
  Message call(dbus_message_new_method_call("org.kde.KWin", path.c_str(), interface, method));
  if (!call) return nullptr;
  for (const auto& argument : stringArguments) {
    const char* text = argument.c_str();
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  }
  DBusError error;
  dbus_error_init(&error);
  // Waits up to 10 s. An error reply or a timeout yields null, and the error text is discarded.
  Message reply(dbus_connection_send_with_reply_and_block(connection, call.get(), 10000, &error));
  dbus_error_free(&error);
  return reply;
}

std::filesystem::path testWindowProgram() { return TW_WAYLAND_TEST_WINDOW_PROGRAM; }

}  // namespace

// Built on the first call and kept for the life of the process; a failed bring-up aborts the whole
// test binary. WAYLAND_DISPLAY is set only after success, so Wayland clients started later in this
// process connect to this compositor.
KWinSession& KWinSession::shared() {
  static std::unique_ptr<KWinSession> session;
  if (!session) {
    session.reset(new KWinSession());
    if (const auto failure = session->bringUp(); !failure.empty()) {
      std::fprintf(stderr, "KWin fixture: %s\n", failure.c_str());
      std::abort();
    }
    ::setenv("WAYLAND_DISPLAY", session->socket_.c_str(), 1);
  }
  return *session;
}

std::string KWinSession::bringUp() {
  // The shared PipeWire fixture supplies the runtime directory, in which the compositor's Wayland
  // socket appears.
  auto& pipewire = PipeWireSession::shared();
  busAddress_ = SessionBus::shared(KeyringMode::none).address();
  runtime_ = pipewire.runtimeDirectory();
  char pattern[] = "/tmp/tw-kwin-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "cannot create a temporary directory";
  root_ = pattern;
  // The socket name carries the process id, so its name differs per test process.
  socket_ = "tw-kwin-" + std::to_string(::getpid());
  const auto home = root_ / "home";
  for (const auto& directory : {root_ / "bin", home / "config", home / "data" / "applications",
                                home / "state", root_ / "scripts"}) {
    std::filesystem::create_directories(directory);
  }
  // A plain copy drops the file capability.
  std::error_code copyError;
  std::filesystem::copy_file(kKWinBinary, root_ / "bin" / "kwin_wayland", copyError);
  if (copyError) return std::string("cannot copy ") + kKWinBinary + ": " + copyError.message();

  // readlink does not terminate the name; the zeroed buffer and the size - 1 limit keep it
  // terminated.
  char self[4096] = {};
  const auto length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return "cannot name the test binary";
  // A desktop entry under the data home given to the compositor ties the test binary's path to the
  // privileged Wayland interfaces.
  std::ofstream(home / "data" / "applications" / ("tw-kwin-test-" + socket_ + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Tellwind test\nExec=" << self
      << "\nNoDisplay=true\nX-KDE-Wayland-Interfaces=" << kPrivilegedInterfaces << "\n";

  const char* path = std::getenv("PATH");
  // spawnDaemon passes exactly this list; PATH falls back to "/usr/bin:/bin" when the test has
  // none.
  const std::vector<std::string> environment = {
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + home.string(),
      "XDG_RUNTIME_DIR=" + runtime_.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
      // What scripts print goes to the log, where scriptOutput reads it.
      "QT_LOGGING_RULES=kwin_scripting.debug=true",
  };
  // --virtual runs on a virtual output of kWidth by kHeight.
  kwinPid_ = spawnDaemon(
      {(root_ / "bin" / "kwin_wayland").string(), "--virtual", "--width", std::to_string(kWidth),
       "--height", std::to_string(kHeight), "--socket", socket_, "--no-lockscreen"},
      environment, root_ / "kwin.log");
  if (kwinPid_ < 0) return "cannot start kwin_wayland";
  // Ready means the socket exists and org.kde.KWin has an owner on the bus. An exit ends the wait
  // early.
  const bool ready = waitFor(
      [&] {
        return !daemonRunning(kwinPid_) ||
               (std::filesystem::exists(runtime_ / socket_) && kwinOnBus(busAddress_));
      },
      30s);
  // An exit is checked first, so a compositor that died gets its own message rather than the
  // timeout one.
  if (!daemonRunning(kwinPid_)) return "kwin_wayland exited; see " + (root_ / "kwin.log").string();
  if (!ready) return "kwin_wayland did not come up; see " + (root_ / "kwin.log").string();
  return {};
}

std::vector<std::string> KWinSession::clientEnvironment() const {
  const char* path = std::getenv("PATH");
  return {
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + (root_ / "home").string(),
      "XDG_RUNTIME_DIR=" + runtime_.string(),
      "WAYLAND_DISPLAY=" + socket_,
      "QT_QPA_PLATFORM=wayland",
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
  };
}

pid_t KWinSession::launchTestWindow(const std::string& title, int width, int height,
                                    int repaintMilliseconds) {
  // The window log takes its number from the same counter as the script files, so the names never
  // collide.
  const auto log = root_ / ("window-" + std::to_string(++scripts_) + ".log");
  pid_t pid = spawnDaemon(
      {testWindowProgram().string(), "--title", title, "--width", std::to_string(width), "--height",
       std::to_string(height), "--repaint-ms", std::to_string(repaintMilliseconds)},
      clientEnvironment(), log);
  if (pid < 0) return -1;
  // The whole log is reread on each poll. A line that is exactly "shown" counts, and so does an
  // exit, which the check below then rejects.
  const bool shown = waitFor(
      [&] {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
          if (line == "shown") return true;
        }
        return !daemonRunning(pid);
      },
      20s);
  // Shown to Qt once configured; in KWin's list once its first picture is in.
  bool listed = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Each try runs a script that prints every caption. The log keeps all earlier prints, so a match
  // from an earlier try also counts.
  while (shown && !listed && std::chrono::steady_clock::now() < deadline) {
    runScript(
        "var w = workspace.clientList();\n"
        "for (var i = 0; i < w.length; ++i) print(\"listed \" + w[i].caption);\n");
    std::this_thread::sleep_for(50ms);
    const auto output = scriptOutput();
    listed = std::find(output.begin(), output.end(), "listed " + title) != output.end();
  }
  // On failure the window process is ended and reaped before -1 is returned.
  if (!listed || !daemonRunning(pid)) {
    endDaemon(pid);
    return -1;
  }
  return pid;
}

bool KWinSession::runScript(std::string_view source) {
  const int number = ++scripts_;
  const auto file = root_ / "scripts" / ("probe-" + std::to_string(number) + ".js");
  std::ofstream(file) << source;
  auto connection = connectBus(busAddress_);
  if (!connection) return false;
  auto loaded = callKWin(connection.get(), "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                         {file.string(), "tw-probe-" + std::to_string(number)});
  std::int32_t id = -1;
  // Only a method return carrying a non-negative int32 script id counts as loaded.
  if (!loaded || dbus_message_get_type(loaded.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !dbus_message_get_args(loaded.get(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID) ||
      id < 0) {
    return false;
  }
  // KWin 5.27 names the script's object by its number alone; later versions put it under
  // /Scripting/Script.
  for (const auto& path : {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
    // The first path whose run call gets a method return wins; if neither does, the script counts
    // as not run.
    auto ran = callKWin(connection.get(), path, "org.kde.kwin.Script", "run", {});
    if (ran && dbus_message_get_type(ran.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) return true;
  }
  return false;
}

std::vector<std::string> KWinSession::scriptOutput() const {
  std::vector<std::string> lines;
  std::ifstream in(root_ / "kwin.log");
  std::string line;
  while (std::getline(in, line)) {
    // Strips the prefix; sizeof counts the terminator, hence the - 1, so "js: listed Foo" becomes
    // "listed Foo".
    if (line.starts_with(kScriptPrefix)) lines.push_back(line.substr(sizeof(kScriptPrefix) - 1));
  }
  return lines;
}

// The compositor is ended before root_ is removed, because root_ holds its log and its copy of the
// binary.
KWinSession::~KWinSession() {
  endDaemon(kwinPid_);
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

}  // namespace tw::test
