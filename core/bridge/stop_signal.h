// A one-shot signal from the application's stop to the worker.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "core/bridge/notifier.h"

namespace tw::bridge {

namespace detail {
struct StopState {
  std::atomic<bool> fired{false};
  Notifier notifier;
};
}  // namespace detail

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  void fire() {
    state_->fired.store(true, std::memory_order_seq_cst);
    state_->notifier.notify_all();
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

// The worker subscribes to notifier() before it looks at fired().
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  [[nodiscard]] bool fired() const { return state_->fired.load(std::memory_order_acquire); }
  [[nodiscard]] Notifier& notifier() { return state_->notifier; }

 private:
  std::shared_ptr<detail::StopState> state_;
};

[[nodiscard]] inline std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

}  // namespace tw::bridge
