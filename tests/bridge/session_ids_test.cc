/*
 * Checks that SessionIdCounter hands out 128-bit ids with a zero high half and a rising low half.
 * It stops for good before the largest 64-bit value. When several threads take at once, each id
 * goes to only one caller.
 */
#include "core/bridge/session_ids.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace tw::bridge {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(SessionIdCounter, IssuesLowHalvesUpToButNotIncludingTheLastValue) {
  // A default counter issues 1 first, not 0.
  SessionIdCounter fresh;
  EXPECT_EQ(fresh.take(), (protocol::Uint128{0, 1}));
  EXPECT_EQ(fresh.take(), (protocol::Uint128{0, 2}));

  // Built from kMax - 1, the counter issues that value once and then reports exhaustion on every
  // later call, so kMax itself is never issued.
  SessionIdCounter nearly_spent(kMax - 1);
  EXPECT_EQ(nearly_spent.take(), (protocol::Uint128{0, kMax - 1}));
  EXPECT_EQ(nearly_spent.take(), std::nullopt);
  EXPECT_EQ(nearly_spent.take(), std::nullopt);
}

TEST(SessionIdCounter, ConcurrentTakersNeverShareAnId) {
  SessionIdCounter counter;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // 8000 takes stay far below the limit, so take() holds a value here and is dereferenced
      // without a check.
      for (int i = 0; i < kEach; ++i) taken[t].push_back(counter.take()->low);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
  // Four threads of 2000 takes must yield 8000 distinct low halves, the largest being 8000, one
  // increment per take.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*all.rbegin(), std::uint64_t{kThreads * kEach});
}

}  // namespace
}  // namespace tw::bridge
