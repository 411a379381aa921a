// A mutex that becomes unusable when a fault unwinds through one of its holders.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tw::support {

// A fault that escapes while the lock is held may have left the guarded state half
// changed; every later locker is refused instead of seeing it.
class FaultableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->mark_unusable();
      owner_->mutex_.unlock();
    }

   private:
    friend class FaultableMutex;
    explicit Guard(FaultableMutex& owner)
        : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    FaultableMutex* owner_;
    int exceptions_;
  };

  // nullopt when the mutex was marked unusable, before or while waiting for it.
  [[nodiscard]] std::optional<Guard> lock() {
    if (unusable()) return std::nullopt;
    mutex_.lock();
    Guard guard(*this);
    if (unusable()) return std::nullopt;
    return guard;
  }

  void mark_unusable() { unusable_.store(true, std::memory_order_seq_cst); }
  [[nodiscard]] bool unusable() const { return unusable_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> unusable_{false};
};

}  // namespace tw::support
