// Wakes waiters registered on another thread, without either side holding a lock across a wait.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tw::bridge {

// A waiter subscribes before it checks its condition, so a notification that races with
// the check is never missed; it unsubscribes when the check succeeded. Waiters run once,
// on the notifying thread, outside the notifier's lock: they must only hand the wake-up
// on (post to an executor, set a promise).
class Notifier {
 public:
  using Waiter = std::function<void()>;
  using Ticket = std::uint64_t;

  Ticket subscribe(Waiter waiter) {
    std::lock_guard lock(mutex_);
    const Ticket ticket = next_ticket_++;
    waiters_.emplace_back(ticket, std::move(waiter));
    return ticket;
  }

  // True if the waiter was still registered (it has not run and now never will).
  bool unsubscribe(Ticket ticket) {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->first == ticket) {
        waiters_.erase(it);
        return true;
      }
    }
    return false;
  }

  void notify_one() {
    Waiter waiter;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) return;
      waiter = std::move(waiters_.front().second);
      waiters_.erase(waiters_.begin());
    }
    waiter();
  }

  void notify_all() {
    std::vector<std::pair<Ticket, Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      waiters.swap(waiters_);
    }
    for (auto& entry : waiters) entry.second();
  }

 private:
  std::mutex mutex_;
  Ticket next_ticket_ = 1;
  std::vector<std::pair<Ticket, Waiter>> waiters_;
};

}  // namespace tw::bridge
