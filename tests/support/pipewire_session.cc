/*
 * Brings up a private PipeWire and WirePlumber pair under a fresh temporary directory and tears it
 * down again. bringUp makes the directory tree and the WirePlumber drop-ins, starts pipewire with
 * HOME, every XDG path and the session bus pointing into that tree, and waits for its socket. It
 * then starts wireplumber and waits until wireplumber has published the "default" metadata. shared
 * keeps one session for the process and points PIPEWIRE_RUNTIME_DIR at it; start makes independent
 * ones. The destructor stops both daemons and deletes the tree.
 */
#include "tests/support/pipewire_session.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/session_bus.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// The socket name that connect joins to runtime_.
constexpr char kSocketName[] = "pipewire-0";

// Read by WirePlumber after its own 50-*-config.lua files and before 90-enable-all.lua.
constexpr char kNoDeviceMonitors[] =
    "alsa_monitor.enabled = false\n"
    "v4l2_monitor.enabled = false\n"
    "libcamera_monitor.enabled = false\n";
constexpr char kNoBluetooth[] = "bluez_monitor.enabled = false\n";

// pw_init runs at most once per process, whichever thread gets here first.
void initialisePipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// True once the daemon on `fd` lists WirePlumber's "default" metadata: the session manager
// is connected and has set up its state (a stream made before its policy runs is linked
// when it does). Takes `fd` over.
bool waitForSessionManager(int fd, std::chrono::milliseconds timeout) {
  initialisePipeWire();
  // A private loop iterated by hand on this thread, so no loop thread has to be started or joined.
  pw_loop* loop = pw_loop_new(nullptr);
  if (loop == nullptr) {
    ::close(fd);
    return false;
  }
  bool found = false;
  pw_context* context = pw_context_new(loop, nullptr, 0);
  // Without a context the fd never reaches a core, so it is closed here to keep the promise that
  // this function takes the fd over.
  if (context == nullptr) ::close(fd);
  // From here on the fd belongs to the core, which closes it on failure too.
  pw_core* core = context != nullptr ? pw_context_connect_fd(context, fd, nullptr, 0) : nullptr;
  pw_registry* registry =
      core != nullptr ? pw_core_get_registry(core, PW_VERSION_REGISTRY, 0) : nullptr;
  if (registry != nullptr) {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    // A lambda without captures converts to the C function pointer the table needs; found arrives
    // as its data.
    events.global = [](void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
      if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || props == nullptr) return;
      const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
      if (name != nullptr && std::strcmp(name, "default") == 0) *static_cast<bool*>(data) = true;
    };
    spa_hook listener{};
    pw_registry_add_listener(registry, &listener, &events, &found);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pw_loop_enter(loop);
    while (!found && std::chrono::steady_clock::now() < deadline) pw_loop_iterate(loop, 20);
    pw_loop_leave(loop);
    // The listener and the registry proxy go before the core disconnects, in reverse order of
    // setup.
    spa_hook_remove(&listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  }
  if (core != nullptr) pw_core_disconnect(core);
  if (context != nullptr) pw_context_destroy(context);
  pw_loop_destroy(loop);
  return found;
}

}  // namespace

PipeWireSession& PipeWireSession::shared() {
  // Kept until static destruction at exit, when its destructor stops the daemons and removes the
  // tree.
  static std::unique_ptr<PipeWireSession> session;
  if (!session) {
    auto started = start();
    if (!started) {
      std::fprintf(stderr, "PipeWire fixture: %s\n", started.error().c_str());
      std::abort();
    }
    session = std::move(*started);
    ::setenv("PIPEWIRE_RUNTIME_DIR", session->runtime_.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
  }
  return *session;
}

std::expected<std::unique_ptr<PipeWireSession>, std::string> PipeWireSession::start() {
  // Built with new because the constructor is private to make_unique.
  std::unique_ptr<PipeWireSession> session(new PipeWireSession());
  if (auto failure = session->bringUp(); !failure.empty()) return std::unexpected(failure);
  return session;
}

std::string PipeWireSession::bringUp() {
  // mkdtemp replaces XXXXXX in place, giving each session its own directory, so several sessions
  // can exist at once.
  char pattern[] = "/tmp/tw-pipewire-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "cannot create a temporary directory";
  root_ = pattern;
  runtime_ = root_ / "run";
  const auto home = root_ / "home";
  const auto config = home / "config";
  for (const auto& directory :
       {runtime_, home, config / "wireplumber" / "main.lua.d",
        config / "wireplumber" / "bluetooth.lua.d", home / "state", home / "data"}) {
    std::filesystem::create_directories(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
  }
  // Each temporary ofstream is flushed and closed at the end of its statement, before the daemons
  // start.
  std::ofstream(config / "wireplumber" / "main.lua.d" / "60-tellwind-test.lua")
      << kNoDeviceMonitors;
  std::ofstream(config / "wireplumber" / "bluetooth.lua.d" / "60-tellwind-test.lua")
      << kNoBluetooth;

  const char* path = std::getenv("PATH");
  // The daemons get only this environment, so none of the caller's session reaches them; PATH
  // falls back to /usr/bin:/bin when unset.
  const std::vector<std::string> environment = {
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + home.string(),
      "XDG_RUNTIME_DIR=" + runtime_.string(),
      "XDG_CONFIG_HOME=" + config.string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + SessionBus::shared(KeyringMode::none).address(),
  };
  pipewirePid_ = spawnDaemon({"pipewire"}, environment, root_ / "pipewire.log");
  if (pipewirePid_ < 0) return "cannot start pipewire";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int probe = -1;
  // Polls every 5 ms for up to 10 s; a daemon that has already exited ends the wait at once and
  // points to the logs under root_.
  while ((probe = connect()) < 0) {
    if (!daemonRunning(pipewirePid_)) return "pipewire exited; see " + root_.string();
    if (std::chrono::steady_clock::now() >= deadline) return "pipewire opened no socket";
    std::this_thread::sleep_for(5ms);
  }
  ::close(probe);
  // Started only once the socket accepts, so WirePlumber finds a running daemon.
  wireplumberPid_ = spawnDaemon({"wireplumber"}, environment, root_ / "wireplumber.log");
  if (wireplumberPid_ < 0) return "cannot start wireplumber";
  const int fd = connect();
  // With fd below 0 the check short-circuits, so waitForSessionManager only ever receives a real
  // socket.
  if (fd < 0 || !waitForSessionManager(fd, 10s)) {
    return "wireplumber did not come up; see " + root_.string();
  }
  return {};
}

int PipeWireSession::connect() const {
  const auto socketPath = (runtime_ / kSocketName).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, so a path exactly its size is refused.
  if (socketPath.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void PipeWireSession::stop() {
  // WirePlumber, the client, ends before the daemon it is connected to.
  endDaemon(wireplumberPid_);
  endDaemon(pipewirePid_);
}

PipeWireSession::~PipeWireSession() {
  stop();
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

}  // namespace tw::test
