// Counters of the frame bytes copied into and out of the core runtime.
#pragma once

#include <cstdint>
#include <limits>

namespace tw::runtime {

// Adds without wrapping: a counter that reached 2^64 - 1 stays there.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t counter, std::uint64_t amount) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return amount > kMax - counter ? kMax : counter + amount;
}

struct CopyMetrics {
  std::uint64_t submissions = 0;
  std::uint64_t inbound_copies = 0;
  std::uint64_t inbound_bytes = 0;
  std::uint64_t outbound_copies = 0;
  std::uint64_t outbound_bytes = 0;

  void count_inbound(std::uint64_t bytes) {
    submissions = saturating_add(submissions, 1);
    inbound_copies = saturating_add(inbound_copies, 1);
    inbound_bytes = saturating_add(inbound_bytes, bytes);
  }
  void count_outbound(std::uint64_t bytes) {
    outbound_copies = saturating_add(outbound_copies, 1);
    outbound_bytes = saturating_add(outbound_bytes, bytes);
  }

  friend bool operator==(const CopyMetrics&, const CopyMetrics&) = default;
};

}  // namespace tw::runtime
