#include "host/kit/input/input_clock.h"

#include <thread>

namespace tw::host {
namespace {

class SteadyInputClock final : public InputClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::nanoseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::shared_ptr<InputClock> steadyInputClock() {
  static const auto clock = std::make_shared<SteadyInputClock>();
  return clock;
}

}  // namespace tw::host
