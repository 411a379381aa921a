/*
 * Builds and holds a network namespace for the host process beside the test's private network.
 * shared() enters the private network once and then calls build(), which forks a holder child that
 * unshares a new network namespace and sleeps. The parent then moves the twhost0 link into that
 * namespace and configures it through /proc/<holder>/ns/net, running each ip or nsenter step with
 * run(). command() prefixes a program with the same nsenter, and the destructor kills and reaps
 * the holder. twoAddressesThenExec() is a separate shell script for namespaces made with `unshare
 * --net`.
 */
#include "tests/host/app/host_network.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "tests/support/network_namespace.h"

namespace tw::app::testing {
namespace {

// Searches PATH for argv[0]. It succeeds only when the child exits normally with status 0, so a
// signal death or an exec failure (exit 127) is reported as the whole command line followed by
// "failed".
std::expected<void, std::string> run(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::execvp(pointers[0], pointers.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& argument : argv) command += argument + " ";
    return std::unexpected(command + "failed");
  }
  return {};
}

}  // namespace

std::expected<HostNetworkNamespace*, std::string> HostNetworkNamespace::shared() {
  static std::unique_ptr<HostNetworkNamespace> instance;
  // A function-local static runs this once per process. A failure is kept, so every later call
  // returns the same error without trying again, and instance stays null if entering the private
  // network failed.
  static std::expected<void, std::string> built = [] {
    auto entered = test::enter_private_network();
    if (!entered) return entered;
    instance.reset(new HostNetworkNamespace);
    return instance->build();
  }();
  if (!built) return std::unexpected(built.error());
  return instance.get();
}

std::expected<void, std::string> HostNetworkNamespace::build() {
  int ready[2];
  if (::pipe(ready) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  holder_ = ::fork();
  if (holder_ < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (holder_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Only the child unshares, so the test process stays in its private network; the one-byte
    // answer tells the parent whether it worked.
    const char answer = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
    (void)::write(ready[1], &answer, 1);
    // The child pauses for ever, which keeps the namespace reachable through /proc/<pid>/ns/net
    // for the nsenter commands.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 'n';
  // The parent closed its own write end first, so a holder that dies before answering makes this
  // read return 0 instead of blocking.
  const bool read = ::read(ready[0], &answer, 1) == 1;
  ::close(ready[0]);
  if (!read || answer != 'y') return std::unexpected(std::string("unshare(CLONE_NEWNET) failed"));

  const std::string pid = std::to_string(holder_);
  const std::string inside = "--net=/proc/" + pid + "/ns/net";
  // The link must first be moved into the namespace. Only then can its address be added and the
  // link brought up from inside.
  const std::vector<std::vector<std::string>> commands = {
      {"ip", "link", "set", "twhost0", "netns", pid},
      {"nsenter", inside, "ip", "link", "set", "lo", "up"},
      {"nsenter", inside, "ip", "addr", "add", std::string(test::kHostAddress) + "/24", "dev",
       "twhost0"},
      {"nsenter", inside, "ip", "link", "set", "twhost0", "up"},
  };
  // Stops at the first failing command, and steps already done are not undone.
  for (const auto& command : commands) {
    auto done = run(command);
    if (!done) return done;
  }
  return {};
}

std::vector<std::string> HostNetworkNamespace::command(const std::string& program) const {
  return {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(holder_) + "/ns/net", "--", program};
}

HostNetworkNamespace::~HostNetworkNamespace() {
  if (holder_ > 0) {
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
  }
}

// Under `sh -c`, "$0" is the first argument after the script; exec makes that program take the
// shell's place.
std::string twoAddressesThenExec() {
  return "ip link set lo up && "
         "ip link add twpair0 type veth peer name twpair1 && "
         "ip addr add 10.77.0.1/24 dev twpair0 && "
         "ip addr add 10.77.0.2/24 dev twpair1 && "
         "ip link set twpair0 up && ip link set twpair1 up && "
         "exec \"$0\"";
}

}  // namespace tw::app::testing
