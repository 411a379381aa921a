// How long the viewer waits before it connects again after losing a host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace tw::client {

struct ReconnectBackoff {
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds longest{30'000};
  // Each wait is this many times the one before, until `longest`.
  unsigned factor = 2;
  // Attempts after a loss before the viewer gives up; 0 tries for ever.
  unsigned attempts = 0;
};

// The wait before reconnect attempt `attempt` (0 is the first attempt after a loss);
// nullopt once the attempts are used up. Pure, so a status line can show the next wait.
[[nodiscard]] std::optional<std::chrono::milliseconds> reconnectDelay(
    const ReconnectBackoff& backoff, unsigned attempt);

// Waits between reconnect attempts; tests pass one that records the waits and returns at once.
class ReconnectClock {
 public:
  virtual ~ReconnectClock() = default;
  // Waits `delay`; false when `stop` was requested before it passed.
  virtual bool waitFor(std::chrono::milliseconds delay, std::stop_token stop) = 0;
};

// Waits on the steady clock and wakes early on a stop request.
[[nodiscard]] std::shared_ptr<ReconnectClock> steadyReconnectClock();

}  // namespace tw::client
