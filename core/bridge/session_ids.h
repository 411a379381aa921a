// Session ids for live sessions, unique across every live host of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/protocol/message.h"

namespace tw::bridge {

class SessionIdCounter {
 public:
  explicit SessionIdCounter(std::uint64_t first = 1) : next_(first) {}

  // The counter's value as the low half of a 128-bit id, and the counter moves on; nullopt
  // once it reads 2^64 - 1, which is never issued.
  [[nodiscard]] std::optional<protocol::Uint128> take();

 private:
  std::atomic<std::uint64_t> next_;
};

// The one counter all live hosts draw from.
[[nodiscard]] SessionIdCounter& process_session_ids();

}  // namespace tw::bridge
