/*
 * Provides the real LiveClock, built on std::chrono::steady_clock and a thread sleep.
 */
#include "host/kit/live/live_clock.h"

#include <thread>

namespace tw::host {
namespace {

class SteadyLiveClock final : public LiveClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::nanoseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::shared_ptr<LiveClock> steadyLiveClock() {
  // A function-local static is created once, with thread-safe initialisation, and every call
  // returns the same shared instance.
  static const auto clock = std::make_shared<SteadyLiveClock>();
  return clock;
}

}  // namespace tw::host
