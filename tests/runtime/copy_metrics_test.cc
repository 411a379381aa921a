/*
 * Checks that saturating_add and the CopyMetrics counters stop at the largest uint64 value instead
 * of wrapping.
 */
#include "core/runtime/copy_metrics.h"

#include <gtest/gtest.h>

#include <limits>

namespace tw::runtime {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(CopyMetrics, CountersSaturateInsteadOfWrapping) {
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMax - 1, 2), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
  EXPECT_EQ(saturating_add(3, 4), 7u);

  // count_inbound(100) adds one copy and 100 bytes, pinning inbound_bytes at kMax.
  // count_outbound(5) leaves outbound_copies at kMax and sets outbound_bytes to 5, and submissions
  // is untouched.
  CopyMetrics metrics{.submissions = kMax, .inbound_bytes = kMax - 10, .outbound_copies = kMax};
  metrics.count_inbound(100);
  metrics.count_outbound(5);
  EXPECT_EQ(metrics, (CopyMetrics{.submissions = kMax,
                                  .inbound_copies = 1,
                                  .inbound_bytes = kMax,
                                  .outbound_copies = kMax,
                                  .outbound_bytes = 5}));
}

}  // namespace
}  // namespace tw::runtime
