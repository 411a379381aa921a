/*
 * Issues ids from one lock-free process-wide counter; the compare-exchange loop retries on races
 * and stops at 2^64 - 1 instead of wrapping.
 */
#include "core/bridge/session_ids.h"

#include <limits>

namespace tw::bridge {

std::optional<protocol::Uint128> SessionIdCounter::take() {
  std::uint64_t value = next_.load(std::memory_order_relaxed);
  do {
    if (value == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  } while (!next_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed));
  return protocol::Uint128{0, value};
}

SessionIdCounter& process_session_ids() {
  static SessionIdCounter counter;
  return counter;
}

}  // namespace tw::bridge
