/*
 * Moves the process into a new network namespace and configures it with the ip tool: loopback up,
 * plus a veth pair whose two ends get the host and client addresses on one /24. set_up runs once
 * per process, so later calls get the first outcome, success or error, without repeating the work.
 * After the ip commands it polls both links until the kernel reports them up and running.
 */
#include "tests/support/network_namespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

// Runs `ip` with the arguments, without a shell.
std::expected<void, std::string> run_ip(std::vector<std::string> arguments) {
  // argv points into program and into arguments, which is why arguments is taken by value and kept
  // alive until execvp.
  std::vector<char*> argv;
  std::string program = "ip";
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  // The child only execs or exits; 127 marks an ip that could not be run, which the parent reports
  // like any other nonzero status.
  if (child == 0) {
    ::execvp("ip", argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command = "ip";
    for (const auto& argument : arguments) command += " " + argument;
    return std::unexpected(command + " failed");
  }
  return {};
}

// True only with both IFF_UP and IFF_RUNNING set; an unknown name makes the ioctl fail and counts
// as not running.
bool running(int probe, const char* name) {
  ifreq request{};
  // IFNAMSIZ - 1 leaves the zeroed last byte as the terminator.
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) return false;
  return (request.ifr_flags & IFF_UP) != 0 && (request.ifr_flags & IFF_RUNNING) != 0;
}

// The kernel reports a new veth pair as running only after its link watcher
// has run, which can take a moment on a busy machine; the bind check needs it.
std::expected<void, std::string> wait_until_running() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool ready = false;
  // ready is assigned inside the condition, so its value after the loop tells success from a
  // timeout.
  while (!(ready = running(probe, "twhost0") && running(probe, "twtab0")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(probe);
  if (!ready) return std::unexpected(std::string("the veth pair did not come up within 10 s"));
  return {};
}

std::expected<void, std::string> set_up() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::unexpected(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) +
                           " (network tests need root)");
  }
  // The pair must exist before addresses go on it; the first failing command stops the rest and
  // its error is returned.
  const std::vector<std::vector<std::string>> commands = {
      {"link", "set", "lo", "up"},
      {"link", "add", "twhost0", "type", "veth", "peer", "name", "twtab0"},
      {"addr", "add", std::string(kHostAddress) + "/24", "dev", "twhost0"},
      {"addr", "add", std::string(kClientAddress) + "/24", "dev", "twtab0"},
      {"link", "set", "twhost0", "up"},
      {"link", "set", "twtab0", "up"},
  };
  for (const auto& command : commands) {
    auto done = run_ip(command);
    if (!done) return done;
  }
  return wait_until_running();
}

}  // namespace

std::expected<void, std::string> enter_private_network() {
  // Initialised once even with concurrent callers; a failure is kept too, so a second call does
  // not retry unshare.
  static const std::expected<void, std::string> result = set_up();
  return result;
}

sockaddr_storage ipv4_address(const char* address, std::uint16_t port) {
  sockaddr_storage storage{};
  auto& in = reinterpret_cast<sockaddr_in&>(storage);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &in.sin_addr);
  return storage;
}

}  // namespace tw::test
