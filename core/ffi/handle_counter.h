// The process-wide counter a family draws its handles from.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

namespace tw::ffi {

// Lock-free: the handle handed out is the counter before its increment, so handles run
// from `first` to 2^64 - 2; once the counter reads 2^64 - 1 the space is exhausted and
// every later draw fails. Handles are never handed out twice.
class HandleCounter {
 public:
  struct Options {
    std::uint64_t first = 1;
    // The core runtime family also refuses a counter that reads 0.
    bool refuse_zero = false;
  };

  explicit HandleCounter(Options options)
      : refuse_zero_(options.refuse_zero), next_(options.first) {}

  [[nodiscard]] std::optional<std::uint64_t> draw() {
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t current = next_.load(std::memory_order_relaxed);
    do {
      if (current == kLast) return std::nullopt;
      if (refuse_zero_ && current == 0) return std::nullopt;
    } while (!next_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
    return current;
  }

 private:
  bool refuse_zero_;
  std::atomic<std::uint64_t> next_;
};

}  // namespace tw::ffi
