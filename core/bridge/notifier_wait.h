// Lets a coroutine on the worker's runtime wait for a Notifier fired on the application's threads.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/bridge/notifier.h"

namespace tw::bridge {

// Carries wake-ups from other threads onto the runtime. The worker closes it before the
// runtime goes away, so a notification that comes late posts nothing.
class RuntimeDoorbell {
 public:
  explicit RuntimeDoorbell(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void ring(std::function<void()> on_runtime);
  void close();

 private:
  std::mutex mutex_;
  std::optional<asio::any_io_executor> executor_;
};

// One wait, used as: construct (subscribes), check the condition, and only if it does not
// hold co_await wait(). Subscribing first means a notification between the check and the
// wait is not lost. The destructor unsubscribes.
class NotifierWait {
 public:
  NotifierWait(const std::shared_ptr<RuntimeDoorbell>& doorbell, Notifier& notifier,
               const asio::any_io_executor& executor);
  NotifierWait(const NotifierWait&) = delete;
  NotifierWait& operator=(const NotifierWait&) = delete;
  ~NotifierWait();

  // True once notified; false when the waiting coroutine was cancelled.
  asio::awaitable<bool> wait();

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool notified = false;
  };
  std::shared_ptr<State> state_;
  Notifier& notifier_;
  Notifier::Ticket ticket_;
};

}  // namespace tw::bridge
