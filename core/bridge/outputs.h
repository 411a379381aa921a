// What a live host's worker hands to the application: events, input and the terminal event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/bridge/events.h"
#include "core/bridge/notifier.h"
#include "core/support/faultable_mutex.h"

namespace tw::bridge {

enum class PopResult : std::uint8_t { Copied, Empty, TooSmall, Unusable };
enum class PushResult : std::uint8_t { Pushed, Full, Unusable };

// A bounded first-in first-out list of encoded event documents. The worker waits for
// space (subscribing to space() before try_push); the application pops without waiting.
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity) {}

  // Appends and empties `document` when there is room; leaves it untouched otherwise.
  [[nodiscard]] PushResult try_push(std::string& document);
  // Reports the first document's length in *out_len; copies and removes it only if it fits.
  [[nodiscard]] PopResult pop_if_fits(std::uint8_t* buffer, std::size_t capacity,
                                      std::uint64_t* out_len);
  void clear();

  [[nodiscard]] Notifier& space() { return space_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] support::FaultableMutex& lock_for_testing() { return mutex_; }

 private:
  const std::size_t capacity_;
  support::FaultableMutex mutex_;
  std::deque<std::string> documents_;
  Notifier space_;
};

// At most one terminal "error" event; a later one replaces it.
class TerminalSlot {
 public:
  void store(std::string document);
  [[nodiscard]] PopResult take_if_fits(std::uint8_t* buffer, std::size_t capacity,
                                       std::uint64_t* out_len);
  void clear();

 private:
  support::FaultableMutex mutex_;
  std::optional<std::string> document_;
};

inline constexpr std::size_t kEventsQueueCapacity = 16;
inline constexpr std::size_t kInputQueueCapacity = 64;

struct Outputs {
  Queue events{kEventsQueueCapacity};
  Queue input{kInputQueueCapacity};
  TerminalSlot terminal;

  // The run ended with `code`: what was queued is no longer meaningful, only the end is.
  void fail(TerminalCode code);
  void clear_all();
};

}  // namespace tw::bridge
