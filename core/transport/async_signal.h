// A wake-up notification for coroutines on one single-threaded runtime.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <list>
#include <optional>

namespace tw::transport {

using Clock = std::chrono::steady_clock;

enum class WaitResult { Notified, DeadlineReached, Cancelled };

// Waiters re-check their condition after every wake-up; a notification only
// says that something changed. All waiting and notifying happens on the
// runtime's one thread, so a condition checked right before wait() cannot be
// missed.
class AsyncSignal {
 public:
  explicit AsyncSignal(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  AsyncSignal(const AsyncSignal&) = delete;
  AsyncSignal& operator=(const AsyncSignal&) = delete;

  // Cancelled when the awaiting coroutine itself is cancelled by its caller.
  asio::awaitable<WaitResult> wait(std::optional<Clock::time_point> deadline = std::nullopt);
  void notify_all();
  // Coroutines waiting right now.
  [[nodiscard]] std::size_t waiting() const { return waiters_.size(); }

 private:
  struct Waiter;
  asio::any_io_executor executor_;
  std::list<Waiter*> waiters_;
};

// An asynchronous lock: lock() waits for an earlier holder to release it.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      release();
      mutex_ = std::exchange(other.mutex_, nullptr);
      return *this;
    }
    ~Guard() { release(); }
    [[nodiscard]] bool owns_lock() const { return mutex_ != nullptr; }

   private:
    void release() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }
    AsyncMutex* mutex_ = nullptr;
  };

  explicit AsyncMutex(asio::any_io_executor executor) : released_(std::move(executor)) {}

  // An empty guard means the waiting coroutine was cancelled.
  asio::awaitable<Guard> lock();

 private:
  void unlock();
  bool locked_ = false;
  AsyncSignal released_;
};

}  // namespace tw::transport
