// A system bus and an Avahi daemon of the test's own, inside the private network namespace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tw::test {

// Moves the calling thread (and everything it starts later) into the private network of
// network_namespace.h and into a private mount namespace in which /run/dbus and
// /run/avahi-daemon are empty tmpfs directories, so a bus or daemon of the machine is
// neither seen nor disturbed. Runs dbus-daemon (system bus, permissive policy, socket at
// the default path) and avahi-daemon limited to the host's veth end (or the interfaces the
// test names), IPv4 only. Both are
// stopped by their recorded pids. Needs root; create it on the test's main thread before
// any thread that should talk to Avahi is started.
class PrivateAvahiDaemon {
 public:
  using Lines = std::vector<std::string>;

  PrivateAvahiDaemon() = default;
  PrivateAvahiDaemon(const PrivateAvahiDaemon&) = delete;
  PrivateAvahiDaemon& operator=(const PrivateAvahiDaemon&) = delete;
  ~PrivateAvahiDaemon();

  // Namespaces and the bus; the error says what failed (tests skip on it).
  [[nodiscard]] std::expected<void, std::string> startBus();
  // The daemon, once the bus runs, on `interfaces`; returns when its socket exists.
  [[nodiscard]] std::expected<void, std::string> startDaemon(
      const std::vector<std::string>& interfaces = {"twhost0"});
  // SIGTERM to the daemon (or the bus), then waits for it to exit.
  void stopDaemon();
  void stopBus();

  // One `avahi-browse -rpt <type>` run inside the namespaces: its resolved ("=") lines.
  [[nodiscard]] Lines resolved(const std::string& serviceType) const;
  // Browses again and again until done holds for the resolved lines or 20 s have passed;
  // returns the lines of the last run.
  [[nodiscard]] Lines resolvedWhen(const std::string& serviceType,
                                   const std::function<bool(const Lines&)>& done) const;

 private:
  std::string directory_;
  pid_t bus_ = -1;
  pid_t daemon_ = -1;
};

}  // namespace tw::test
