/*
 * Computes reconnect waits as capped exponential backoff. It also supplies the default clock,
 * which sleeps through a wait but returns early on a stop request.
 */
#include "client/session/reconnect_backoff.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tw::client {

std::optional<std::chrono::milliseconds> reconnectDelay(const ReconnectBackoff& backoff,
                                                        unsigned attempt) {
  // With attempts set to 3, attempt numbers 0, 1 and 2 get a delay and 3 gets nullopt.
  if (backoff.attempts != 0 && attempt >= backoff.attempts) return std::nullopt;
  // A longest below first raises the cap to first.
  const auto longest = std::max(backoff.longest, backoff.first);
  auto delay = backoff.first;
  // Multiplies step by step so a large attempt number cannot overflow.
  for (unsigned i = 0; i < attempt && delay < longest; ++i) {
    delay = backoff.factor <= 1 ? delay : delay * backoff.factor;
  }
  return std::min(delay, longest);
}

namespace {

class SteadyReconnectClock final : public ReconnectClock {
 public:
  bool waitFor(std::chrono::milliseconds delay, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is always false, so only the timeout or a stop ends the wait. The result is
    // true only when the delay passed with no stop requested.
    return !woken.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<ReconnectClock> steadyReconnectClock() {
  return std::make_shared<SteadyReconnectClock>();
}

}  // namespace tw::client
