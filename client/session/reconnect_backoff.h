// How long the viewer waits before it connects again after losing a host.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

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

}  // namespace tw::client
