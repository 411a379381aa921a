// Calls from many threads on one handle run one at a time; a racing destroy is seen as
// an invalid handle, never as a failure of the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace tw::runtime::testing {
namespace {

TEST_F(CoreRuntimeTest, ConcurrentSubmitsAndTakesLoseNothing) {
  start_session();
  // Three producers submit 900 events with distinct ids 1 to 900 while one consumer takes them.
  // Because all fit the queue, every submit must return OK.
  constexpr int kProducers = 3;
  constexpr int kPerProducer = 300;  // all of them fit the queue at once
  std::atomic<int> taken{0};
  std::atomic<bool> producing{true};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        const TwInputEvent e = pointer_event(static_cast<std::uint64_t>(p * kPerProducer + i + 1));
        EXPECT_EQ(tw_input_submit(handle_, &e), TW_CORE_OK);
      }
    });
  }
  std::thread consumer([&] {
    // Polls until the producers are done and all 900 are taken. has is 1 when an event was
    // returned and 0 when the queue was empty at that moment.
    while (producing.load() || taken.load() < kProducers * kPerProducer) {
      TwInputEvent e{};
      std::uint8_t has = 0;
      if (tw_input_take(handle_, &e, &has) != TW_CORE_OK) {
        ADD_FAILURE() << "take failed";
        // Clearing producing and breaking stops the loop from spinning forever once take starts
        // failing.
        producing = false;
        break;
      }
      if (has == 1) ++taken;
    }
  });
  for (auto& t : threads) t.join();
  // Set only after every producer has joined, so the consumer's loop then ends on the count alone.
  producing = false;
  consumer.join();
  EXPECT_EQ(taken.load(), kProducers * kPerProducer);
}

TEST(CoreRuntimeConcurrency, DestroyDuringCallsYieldsInvalidHandleOnly) {
  // Each round races a destroy against three threads reading metrics and the window count. Every
  // status must be OK or TW_CORE_INVALID_HANDLE, and the handle must stay invalid after the joins.
  for (int round = 0; round < 20; ++round) {
    std::uint64_t handle = 0;
    ASSERT_EQ(tw_host_create(&handle), TW_CORE_OK);
    ASSERT_EQ(tw_host_start(handle), TW_CORE_OK);
    std::atomic<bool> unexpected{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c) {
      callers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          TwFrameCopyMetrics m{};
          std::uint64_t count = 0;
          const std::uint32_t a = tw_copy_metrics(handle, &m);
          const std::uint32_t b = tw_window_count(handle, &count);
          for (std::uint32_t s : {a, b}) {
            if (s != TW_CORE_OK && s != TW_CORE_INVALID_HANDLE) {
              unexpected = true;
            }
          }
        }
      });
    }
    EXPECT_EQ(tw_host_destroy(handle), TW_CORE_OK);
    for (auto& t : callers) t.join();
    EXPECT_FALSE(unexpected.load());
    TwFrameCopyMetrics m{};
    EXPECT_EQ(tw_copy_metrics(handle, &m), TW_CORE_INVALID_HANDLE);
  }
}

}  // namespace
}  // namespace tw::runtime::testing
