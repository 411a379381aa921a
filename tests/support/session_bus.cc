/*
 * Brings up one throwaway session bus for the process. start() builds a private temporary tree,
 * writes a bus config into it, spawns dbus-daemon with a private HOME and XDG directories, reads
 * and exports the address it prints, then, by keyring mode, starts the keyring daemon once or
 * twice and may hold the system prompter's name on an idle connection. shared() keeps the single
 * instance in a function-local static, so the destructor runs at exit, stopping the keyring before
 * the bus and deleting the tree.
 */
#include "tests/support/session_bus.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Lets any client send, eavesdrop and own any name, so tests can claim names freely; start()
// replaces %DIR% with the bus directory, where the daemon makes its socket.
constexpr char kBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%DIR%</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

struct Child {
  pid_t pid = -1;
  int stdinFd = -1;   // write end, or -1
  int stdoutFd = -1;  // read end, or -1
};

// Starts argv with the given environment; stdin and stdout are pipes when asked for. The
// child dies with the test process.
std::optional<Child> spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, bool pipeStdin,
                           bool pipeStdout) {
  // Both pipes are close-on-exec, so after exec the child keeps only the copies dup2 puts on 0 and
  // 1, since dup2 clears that flag on the copy.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (pipeStdout && ::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  // Taken before fork so the child can tell whether its parent died before the death signal was
  // armed.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // A process group of its own: a daemon that signals its group on a fatal error must
    // not take the test process with it.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent exited between fork and prctl, the death signal will never come; the child's
    // parent has then changed, so it quits at once.
    if (::getppid() != parent) ::_exit(127);
    // Whatever is not piped uses /dev/null; stderr stays the test process's own.
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(pipeStdin ? in[0] : devNull, 0);
    ::dup2(pipeStdout ? out[1] : devNull, 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
  }
  // The parent closes the child's ends so it holds only its own; otherwise reading stdout would
  // never see end-of-file after the child exits.
  Child child{pid, -1, -1};
  if (pipeStdin) {
    ::close(in[0]);
    child.stdinFd = in[1];
  }
  if (pipeStdout) {
    ::close(out[1]);
    child.stdoutFd = out[0];
  }
  return child;
}

// SIGTERM, then up to 400 checks 5 ms apart (about 2 s) before SIGKILL and a blocking wait.
// Setting pid to -1 makes a second call do nothing; the guard matters because kill with 0 or -1
// would signal a whole group or every process.
void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 400; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// One byte per read, so nothing past the newline is consumed; the 50 ms poll keeps the deadline
// checked. The newline is not stored; end-of-file, a read error or the deadline return false.
bool readLine(int fd, std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  line.clear();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A fresh private connection per check; failing to connect, register or query counts as not owned.
// A private connection is closed before its last unref.
bool nameHasOwner(const std::string& address, const char* name) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (connection == nullptr) {
    dbus_error_free(&error);
    return false;
  }
  bool owned = false;
  if (dbus_bus_register(connection, &error)) {
    owned = dbus_bus_name_has_owner(connection, name, &error);
  }
  dbus_error_free(&error);
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  return owned;
}

// Polls every 10 ms for up to 10 s until ownership equals owned, so it serves both for a name
// appearing and for one going away.
bool waitForName(const std::string& address, const char* name, bool owned) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (nameHasOwner(address, name) == owned) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::unique_ptr<SessionBus>& instance() {
  static std::unique_ptr<SessionBus> bus;
  return bus;
}

}  // namespace

// Only the first call starts the bus and uses startPrompter; a later call with the same mode just
// returns it.
SessionBus& SessionBus::shared(KeyringMode mode,
                               const std::function<std::string()>& startPrompter) {
  auto& bus = instance();
  if (!bus) {
    bus.reset(new SessionBus());
    if (const auto failure = bus->start(mode, startPrompter); !failure.empty()) {
      std::fprintf(stderr, "session bus fixture: %s\n", failure.c_str());
      std::abort();
    }
  } else if (bus->mode_ != mode) {
    std::fprintf(stderr, "session bus fixture: already started in another keyring mode\n");
    std::abort();
  }
  return *bus;
}

std::string SessionBus::start(KeyringMode mode, const std::function<std::string()>& startPrompter) {
  mode_ = mode;
  char pattern[] = "/tmp/tw-session-bus-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "cannot create a temporary directory";
  root_ = pattern;
  scratch_ = root_ / "scratch";
  const auto home = root_ / "home";
  const auto runtime = root_ / "run";
  for (const auto& directory : {scratch_, home, runtime, root_ / "bus"}) {
    std::filesystem::create_directories(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
  }
  std::string config = kBusConfig;
  config.replace(config.find("%DIR%"), 5, (root_ / "bus").string());
  std::ofstream(root_ / "bus.conf") << config;

  // The daemons see only this environment; PATH falls back to a default when the test has none.
  std::vector<std::string> environment = {
      "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
  };
  // --print-address=1 writes the address to fd 1, the stdout pipe; --nofork keeps busPid_ the
  // daemon's own pid for end().
  auto bus = spawn({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork",
                    "--print-address=1"},
                   environment, false, true);
  if (!bus) return "cannot start dbus-daemon";
  busPid_ = bus->pid;
  const bool gotAddress = readLine(bus->stdoutFd, address_, 10s);
  ::close(bus->stdoutFd);
  if (!gotAddress || address_.empty()) return "dbus-daemon printed no address";
  // Children started from here on, and through setenv the test process's own libraries, use this
  // bus.
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  if (mode == KeyringMode::none) return {};

  // Captures environment by reference, so the prompter name pushed in prompted mode reaches the
  // daemon. Each call overwrites keyringPid_; in locked mode the first daemon is ended before the
  // second starts.
  const auto startKeyring = [&](bool unlock) -> std::string {
    std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    auto keyring = spawn(argv, environment, true, false);
    if (!keyring) return "cannot start gnome-keyring-daemon";
    keyringPid_ = keyring->pid;
    // With --unlock the daemon reads the password from stdin; closing it ends the input, and
    // without --unlock the daemon simply gets none.
    if (unlock) writeAll(keyring->stdinFd, kKeyringPassword);
    ::close(keyring->stdinFd);
    if (!waitForName(address_, "org.freedesktop.secrets", true)) {
      return "gnome-keyring-daemon did not take the Secret Service name";
    }
    return {};
  };

  if (mode == KeyringMode::unlocked) return startKeyring(true);
  if (mode == KeyringMode::prompted) {
    const std::string name = startPrompter ? startPrompter() : std::string();
    if (name.empty()) return "no prompter for the prompted keyring";
    environment.push_back("GNOME_KEYRING_TEST_PROMPTER=" + name);
    return startKeyring(false);
  }

  // Locked: store one item while the keyring is unlocked, then restart the daemon without
  // the password, so the login keyring on disk is locked.
  if (auto failure = startKeyring(true); !failure.empty()) return failure;
  // secret-tool reads the secret from stdin and stores it with these attributes while the keyring
  // is still unlocked.
  auto tool = spawn(
      {"secret-tool", "store", "--label=Tellwind test", "xdg:schema", "com.morvik.tellwind.Secret",
       "service", kLockedItemService, "account", kLockedItemAccount},
      environment, true, false);
  if (!tool) return "cannot start secret-tool";
  writeAll(tool->stdinFd, "bG9ja2Vk");  // "locked" in Base64
  ::close(tool->stdinFd);
  int status = 0;
  ::waitpid(tool->pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "secret-tool store failed";
  end(keyringPid_);
  // The restart below begins only once the first daemon's name is gone.
  if (!waitForName(address_, "org.freedesktop.secrets", false)) {
    return "the first keyring daemon did not leave the bus";
  }

  DBusError error;
  dbus_error_init(&error);
  DBusConnection* prompter = dbus_connection_open_private(address_.c_str(), &error);
  // This connection is never dispatched, so calls to the system prompter get no reply;
  // DO_NOT_QUEUE makes the request fail instead of queueing when someone already owns the name.
  if (prompter == nullptr || !dbus_bus_register(prompter, &error) ||
      dbus_bus_request_name(prompter, "org.gnome.keyring.SystemPrompter",
                            DBUS_NAME_FLAG_DO_NOT_QUEUE,
                            &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&error);
    return "cannot hold the system prompter's name";
  }
  silentPrompter_ = prompter;
  return startKeyring(false);
}

SessionBus::~SessionBus() {
  // GDBus raises SIGTERM in its own process when the session bus it uses closes (its
  // exit-on-close default); stopping the bus at exit must not turn a passed run into a
  // killed one.
  ::signal(SIGTERM, SIG_IGN);
  end(keyringPid_);
  if (silentPrompter_ != nullptr) {
    auto* connection = static_cast<DBusConnection*>(silentPrompter_);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  end(busPid_);
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

}  // namespace tw::test
