// The monotonic clock of a live session: the host's idle sleeps, the transport's send
// deadline and the sequential host's pauses all go through it, so tests can run them on
// a fake clock instead of waiting.
#pragma once

#include <chrono>
#include <memory>

namespace tw::host {

class LiveClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~LiveClock() = default;
  [[nodiscard]] virtual TimePoint now() = 0;
  // Blocks the calling thread; may be called from any thread.
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for; one shared instance.
[[nodiscard]] std::shared_ptr<LiveClock> steadyLiveClock();

}  // namespace tw::host
