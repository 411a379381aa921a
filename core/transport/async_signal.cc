#include "core/transport/async_signal.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::transport {

struct AsyncSignal::Waiter {
  asio::steady_timer* timer = nullptr;
  bool notified = false;
};

asio::awaitable<WaitResult> AsyncSignal::wait(std::optional<Clock::time_point> deadline) {
  asio::steady_timer timer(executor_, deadline.value_or(Clock::time_point::max()));
  Waiter waiter{&timer};
  // Leaves the list however the wait ends, also when the coroutine frame is destroyed while
  // suspended (its runtime went away): a later notify_all must not touch the dead frame.
  struct Registration {
    std::list<Waiter*>& list;
    std::list<Waiter*>::iterator position;
    ~Registration() { list.erase(position); }
  } registration{waiters_, waiters_.insert(waiters_.end(), &waiter)};
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // A notification that raced with the deadline still counts as a notification.
  if (waiter.notified) co_return WaitResult::Notified;
  if (!ec) co_return WaitResult::DeadlineReached;
  co_return WaitResult::Cancelled;
}

void AsyncSignal::notify_all() {
  for (Waiter* waiter : waiters_) {
    if (waiter->notified) continue;
    waiter->notified = true;
    waiter->timer->cancel();
  }
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  while (locked_) {
    const WaitResult result = co_await released_.wait();
    if (result == WaitResult::Cancelled) co_return Guard{};
  }
  locked_ = true;
  co_return Guard{this};
}

void AsyncMutex::unlock() {
  locked_ = false;
  released_.notify_all();
}

}  // namespace tw::transport
