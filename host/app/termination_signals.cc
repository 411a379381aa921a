/*
 * Keeps SIGINT and SIGTERM blocked, so they stay pending until a thread takes one with sigwait
 * instead of running a handler.
 */
#include "host/app/termination_signals.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>

namespace tw::app {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

std::expected<void, int> blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  // pthread_sigmask returns its error number instead of setting errno.
  const int status = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (status != 0) return std::unexpected(status);
  return {};
}

std::expected<int, int> waitForTerminationSignal() {
  const sigset_t set = terminationSignals();
  for (;;) {
    int signal = 0;
    const int status = sigwait(&set, &signal);
    if (status == 0) return signal;
    // An interrupted wait is retried; any other error is returned.
    if (status != EINTR) return std::unexpected(status);
  }
}

}  // namespace tw::app
