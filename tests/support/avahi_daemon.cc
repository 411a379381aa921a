/*
 * Runs a private D-Bus system bus and avahi-daemon for tests. The first startBus in a thread moves
 * that thread into a private network and mount namespace with empty tmpfs mounts at /run/dbus and
 * /run/avahi-daemon, writes a bus configuration into a mkdtemp directory, starts dbus-daemon and
 * waits for its socket. startDaemon needs the bus pid to be set; it writes an Avahi configuration
 * for the named interfaces and starts the daemon the same way. resolved and resolvedWhen run
 * avahi-browse with its standard output piped back and keep only its resolved lines. The
 * destructor stops the daemon, then the bus, then removes the four files and the directory.
 */
#include "tests/support/avahi_daemon.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/network_namespace.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

constexpr char kBusDirectory[] = "/run/dbus";
constexpr char kBusSocket[] = "/run/dbus/system_bus_socket";
constexpr char kAvahiDirectory[] = "/run/avahi-daemon";
constexpr char kAvahiSocket[] = "/run/avahi-daemon/socket";

// Reads errno when it is called, so it must run before any other call can overwrite errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Starts the program with the arguments, without a shell; its output goes to logPath (or is
// captured through the pipe when capture is given).
pid_t spawn(const std::vector<std::string>& arguments, const std::string& logPath,
            int* capture = nullptr) {
  // Stays {-1, -1} when nothing is captured, and the child then never touches it.
  int pipeEnds[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe's own descriptors out of the executed program; the dup2 copy on
  // stdout does not inherit the flag, so the write end survives exec.
  if (capture != nullptr && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  // Both the parent (child > 0) and a failed fork (-1) land here. The parent closes its write end
  // so that read sees end of file once the browser exits, and on a failed fork the read end is
  // closed too and -1 is stored.
  if (child != 0) {
    if (capture != nullptr) {
      ::close(pipeEnds[1]);
      *capture = child > 0 ? pipeEnds[0] : (::close(pipeEnds[0]), -1);
    }
    return child;
  }
  // From here on the code runs in the forked child. argv points into the caller's strings, and the
  // const_cast is only there because execvp takes char* const[].
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Append mode makes repeated starts add to the same log instead of truncating it; the 0600 mode
  // applies only when the file is created.
  const int out = capture != nullptr ? pipeEnds[1]
                                     : ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // If the log cannot be opened, the child keeps the parent's standard streams.
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    // With capture, stderr is not joined to the pipe, so the caller reads standard output alone.
    if (capture == nullptr) ::dup2(out, STDERR_FILENO);
  }
  // A browser's complaints while the daemon is still coming up are not the test's output.
  if (capture != nullptr) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
  }
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

bool exists(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0;
}

// Polls every 10 ms for up to 10 s. It returns false early once owner has exited, so a daemon that
// rejects its configuration is reported at once instead of after the timeout.
bool waitForPath(const char* path, pid_t owner) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exists(path)) return true;
    // This waitpid also reaps the exited owner.
    if (::waitpid(owner, nullptr, WNOHANG) == owner) return false;  // it died
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Sends SIGTERM and polls every 10 ms for up to 5 s, then falls back to SIGKILL and a blocking
// wait. Past the guard, pid is set to -1 on every path, so a second call does nothing.
void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // waitpid returns 0 while the child still runs; an exit or an error (-1) ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

// Creates path when needed (an existing directory is accepted) and mounts an empty tmpfs over it.
// Within this mount namespace that hides whatever the machine keeps there.
std::expected<void, std::string> privateTmpfs(const char* path) {
  if (::mkdir(path, 0755) != 0 && errno != EEXIST) return std::unexpected(failure(path));
  if (::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return std::unexpected(failure(std::string("mount tmpfs on ") + path));
  }
  return {};
}

// Only the calling thread (and what it starts later) changes namespaces; a second call in the
// same thread keeps the first ones.
std::expected<void, std::string> enterNamespaces() {
  // The lambda runs once per thread and its result is cached: success, or the first error, is
  // returned on every later call, and a failed attempt is not retried in that thread.
  static thread_local std::expected<void, std::string> entered =
      []() -> std::expected<void, std::string> {
    if (::geteuid() != 0) return std::unexpected(std::string("the Avahi tests need root"));
    auto network = enter_private_network();
    if (!network) return network;
    // unshare gives only the calling thread its own copy of the mount table.
    if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(failure("unshare(CLONE_NEWNS)"));
    // Nothing mounted here may reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::unexpected(failure("making / private"));
    }
    // The bus directory and the Avahi directory each get their own tmpfs, so the sockets and pid
    // file created below live only in this namespace.
    for (const char* path : {kBusDirectory, kAvahiDirectory}) {
      auto mounted = privateTmpfs(path);
      if (!mounted) return mounted;
    }
    return {};
  }();
  return entered;
}

// Checks only these four fixed directories, not PATH.
bool programExists(const char* name) {
  for (const char* directory : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    if (::access((std::string(directory) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

// The daemon, a bus client (enable-dbus=yes), is stopped before the bus. Files are removed by
// their four names, and the rmdir succeeds only if nothing else was left in the directory.
PrivateAvahiDaemon::~PrivateAvahiDaemon() {
  stopDaemon();
  stopProcess(bus_);
  if (!directory_.empty()) {
    for (const char* file : {"/bus.conf", "/avahi.conf", "/bus.log", "/avahi.log"}) {
      ::unlink((directory_ + file).c_str());
    }
    ::rmdir(directory_.c_str());
  }
}

std::expected<void, std::string> PrivateAvahiDaemon::startBus() {
  // The programs are checked before any namespace is entered, so a missing tool yields a skip
  // reason without changing the thread's namespaces.
  for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-browse"}) {
    if (!programExists(program)) {
      return std::unexpected(std::string(program) + " is not installed (scripts/install-deps)");
    }
  }
  auto entered = enterNamespaces();
  if (!entered) return entered;
  // A bus socket left by an earlier fixture in this process belongs to a dead bus.
  ::unlink(kBusSocket);

  // A second startBus on the same object reuses the directory and rewrites the configuration.
  if (directory_.empty()) {
    char pattern[] = "/tmp/tw-avahi-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::unexpected(failure("mkdtemp"));
    directory_ = pattern;
  }
  {
    // A system-type bus that listens on kBusSocket, with a default policy that allows every user,
    // name, method call, signal and destination.
    std::ofstream config(directory_ + "/bus.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:path="
           << kBusSocket
           << "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_type=\"method_call\"/>\n"
              "    <allow send_type=\"signal\"/>\n"
              "    <allow send_destination=\"*\"/>\n"
              "    <allow receive_sender=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n";
    // The stream's state after the writes shows whether any of them failed.
    if (!config) return std::unexpected(std::string("cannot write the bus configuration"));
  }
  // With --nofork the spawned pid is dbus-daemon itself, so stopProcess can signal and reap it by
  // bus_.
  bus_ =
      spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + directory_ + "/bus.conf"},
            directory_ + "/bus.log");
  if (bus_ < 0) return std::unexpected(failure("starting dbus-daemon"));
  if (!waitForPath(kBusSocket, bus_)) {
    return std::unexpected("the system bus did not come up (" + directory_ + "/bus.log)");
  }
  return {};
}

std::expected<void, std::string> PrivateAvahiDaemon::startDaemon(
    const std::vector<std::string>& interfaces) {
  // bus_ is -1 before startBus and after stopBus or a failed start.
  if (bus_ < 0) return std::unexpected(std::string("start the bus first"));
  {
    std::string allowed;
    // Joins names with commas: {"twhost0", "veth1"} gives "twhost0,veth1", and an empty list gives
    // an empty allow-interfaces value.
    for (const auto& name : interfaces) allowed += (allowed.empty() ? "" : ",") + name;
    std::ofstream config(directory_ + "/avahi.conf");
    config << "[server]\n"
              "allow-interfaces="
           << allowed
           << "\n"
              "use-ipv4=yes\n"
              "use-ipv6=no\n"
              "enable-dbus=yes\n"
              "ratelimit-interval-usec=0\n"
              "[wide-area]\n"
              "enable-wide-area=no\n"
              "[publish]\n"
              "publish-aaaa-on-ipv4=no\n"
              "publish-hinfo=no\n"
              "publish-workstation=no\n";
    if (!config) return std::unexpected(std::string("cannot write the Avahi configuration"));
  }
  // A pid file or socket of a daemon stopped before would make the new one refuse to start.
  ::unlink("/run/avahi-daemon/pid");
  ::unlink(kAvahiSocket);
  // Without a daemonize flag, avahi-daemon stays in the foreground as the spawned child, so
  // daemon_ is the pid that stopProcess signals.
  daemon_ = spawn({"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits",
                   "--file=" + directory_ + "/avahi.conf"},
                  directory_ + "/avahi.log");
  if (daemon_ < 0) return std::unexpected(failure("starting avahi-daemon"));
  if (!waitForPath(kAvahiSocket, daemon_)) {
    return std::unexpected("avahi-daemon did not come up (" + directory_ + "/avahi.log)");
  }
  return {};
}

void PrivateAvahiDaemon::stopDaemon() { stopProcess(daemon_); }

// Removing the socket makes a later startBus wait for the new bus instead of finding the old file.
void PrivateAvahiDaemon::stopBus() {
  stopProcess(bus_);
  ::unlink(kBusSocket);
}

// -r resolves services, -p prints semicolon-separated lines and -t exits after the first dump. The
// pipe is read to end of file before waitpid, so a browser with more output than the pipe buffer
// cannot stall while the parent waits.
PrivateAvahiDaemon::Lines PrivateAvahiDaemon::resolved(const std::string& serviceType) const {
  int output = -1;
  pid_t browser = spawn({"avahi-browse", "-r", "-p", "-t", serviceType}, "", &output);
  Lines lines;
  // A failed fork yields an empty list, the same result as finding no services.
  if (browser < 0) return lines;
  std::string text;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(output, buffer, sizeof buffer)) > 0) text.append(buffer, count);
  ::close(output);
  ::waitpid(browser, nullptr, 0);
  // Splits the text on newlines and keeps lines starting "=;": from
  // "+;eth0;...\n=;eth0;IPv4;...\n" only the second line is kept. A last line without a newline is
  // still checked.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // With end == npos, substr takes the rest of the text.
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (line.starts_with("=;")) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Browses at least once. done is checked before each retry, with 100 ms between runs, and because
// one browse takes time of its own, the total can run past 20 s.
PrivateAvahiDaemon::Lines PrivateAvahiDaemon::resolvedWhen(
    const std::string& serviceType, const std::function<bool(const Lines&)>& done) const {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  Lines lines = resolved(serviceType);
  while (!done(lines) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    lines = resolved(serviceType);
  }
  return lines;
}

}  // namespace tw::test
