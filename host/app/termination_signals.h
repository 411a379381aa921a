// SIGINT and SIGTERM are blocked in every thread and consumed only by explicit waits.
#pragma once

#include <expected>

namespace tw::app {

// Blocks SIGINT and SIGTERM for the calling thread; threads started afterwards inherit
// the mask, so call it before any other thread exists. Returns errno on failure.
[[nodiscard]] std::expected<void, int> blockTerminationSignals();

// Waits until SIGINT or SIGTERM is pending and consumes it; returns the signal number,
// or errno when the wait itself fails.
[[nodiscard]] std::expected<int, int> waitForTerminationSignal();

}  // namespace tw::app
