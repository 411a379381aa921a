// A network namespace of the host process's own beside the test's private network: the host's
// end of the veth pair moves into it, so the host sees exactly one private address (10.77.0.1)
// while the test, as the tablet, keeps 10.77.0.2 and reaches the host over the pair.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace tw::app::testing {

class HostNetworkNamespace {
 public:
  // Enters the test's private network first (network_namespace.h), then builds the host's
  // namespace once per process; the error says what failed.
  static std::expected<HostNetworkNamespace*, std::string> shared();

  // The program and arguments that run `program` inside the host's namespace.
  [[nodiscard]] std::vector<std::string> command(const std::string& program) const;

  HostNetworkNamespace(const HostNetworkNamespace&) = delete;
  HostNetworkNamespace& operator=(const HostNetworkNamespace&) = delete;
  ~HostNetworkNamespace();

 private:
  HostNetworkNamespace() = default;
  std::expected<void, std::string> build();

  // A child that only holds the namespace open; it dies with the test process.
  pid_t holder_ = -1;
};

// The script for `/bin/sh -c` that gives a fresh namespace (from `unshare --net`) two private
// addresses on a veth pair of its own, then runs its first argument in place of the shell.
[[nodiscard]] std::string twoAddressesThenExec();

}  // namespace tw::app::testing
