#include "client/input/input_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::client {
namespace {

using namespace std::chrono_literals;
using Clock = InputQueue::Clock;

protocol::Message move(std::uint64_t sequence) {
  protocol::PointerInput m;
  m.sequence = sequence;
  return m;
}
protocol::Message click(std::uint64_t sequence) {
  protocol::PointerInput m;
  m.sequence = sequence;
  m.button = protocol::PointerButton::Primary;
  m.button_state = protocol::ButtonState::Pressed;
  return m;
}
protocol::Message scroll(std::uint64_t sequence) {
  protocol::ScrollInput m;
  m.sequence = sequence;
  return m;
}
protocol::Message key(std::uint64_t sequence) {
  protocol::KeyboardInput m;
  m.sequence = sequence;
  return m;
}

// "m5" a move, "c5" a click, "s5" a scroll, "k5" a key, each with its sequence.
std::string text(const protocol::Message& message) {
  return std::visit(
      [&](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, protocol::PointerInput>) {
          return (m.button ? "c" : "m") + std::to_string(m.sequence);
        } else if constexpr (std::is_same_v<T, protocol::ScrollInput>) {
          return "s" + std::to_string(m.sequence);
        } else if constexpr (std::is_same_v<T, protocol::KeyboardInput>) {
          return "k" + std::to_string(m.sequence);
        } else {
          return "?";
        }
      },
      message);
}

std::vector<std::string> texts(std::deque<protocol::Message> messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(text(m));
  return out;
}

TEST(InputQueueTest, MovesAreCoalescedToOnePerFrameAndFlushedBeforeOtherInput) {
  struct Step {
    Clock::duration at;  // since the start
    std::vector<protocol::Message> pushed;
    std::vector<std::string> taken;  // what take() gives at that time
  };
  const std::vector<Step> steps = {
      {0ms, {move(1)}, {"m1"}},                // the first move goes at once
      {2ms, {move(2), move(3), move(4)}, {}},  // held for the frame: only the latest
      {10ms, {move(5)}, {}},
      {17ms, {}, {"m5"}},                         // its frame came
      {18ms, {move(6), click(7)}, {"m6", "c7"}},  // a click flushes the held move first
      {19ms, {move(8), key(9), move(10)}, {"m8", "k9"}},
      {20ms, {scroll(11)}, {"m10", "s11"}},
      {21ms, {}, {}},
      {40ms, {move(12)}, {"m12"}},
  };
  InputQueue queue;
  const auto start = Clock::now();
  for (const Step& step : steps) {
    for (const auto& m : step.pushed) queue.push(m, start + step.at);
    EXPECT_EQ(texts(queue.take(start + step.at)), step.taken)
        << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count();
  }
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.heldUntil(), std::nullopt);
  queue.push(move(13), start + 41ms);
  EXPECT_EQ(queue.heldUntil(), start + 40ms + InputQueue::kFrameInterval);
}

TEST(InputQueueTest, FullQueueDropsMovesFirstThenScrollsButNeverClicksOrKeys) {
  struct Case {
    const char* name;
    std::vector<protocol::Message> pushed;
    std::size_t expectedSize;
    std::size_t moves, scrolls, clicks, keys;
  };
  auto many = [](auto make, std::uint64_t first, std::size_t count) {
    std::vector<protocol::Message> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(make(first + i));
    return out;
  };
  auto joined = [](std::initializer_list<std::vector<protocol::Message>> parts) {
    std::vector<protocol::Message> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const std::size_t n = InputQueue::kCapacity;
  // Moves between clicks are flushed by each click, so they fill the queue as ready moves.
  std::vector<protocol::Message> movesAndClicks;
  for (std::uint64_t i = 0; i < n; ++i) {
    movesAndClicks.push_back(move(2 * i + 1));
    movesAndClicks.push_back(click(2 * i + 2));
  }
  const Case cases[] = {
      {"moves and clicks", movesAndClicks, n, 0, 0, n, 0},
      {"scrolls and keys", joined({many(scroll, 1, n), many(key, 100, n)}), n, 0, 0, 0, n},
      {"only clicks and keys", joined({many(click, 1, n), many(key, 100, 10)}), n + 10, 0, 0, n,
       10},
      {"under the bound", joined({many(scroll, 1, 10), many(key, 100, 10)}), 20, 0, 10, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputQueue queue;
    const auto now = Clock::now();
    for (const auto& m : c.pushed) queue.push(m, now);
    const auto taken = queue.take(now);
    std::size_t moves = 0, scrolls = 0, clicks = 0, keys = 0;
    std::uint64_t lastSequence = 0;
    for (const auto& m : taken) {
      const std::string t = text(m);
      moves += t[0] == 'm';
      scrolls += t[0] == 's';
      clicks += t[0] == 'c';
      keys += t[0] == 'k';
      const auto sequence = std::stoull(t.substr(1));
      EXPECT_GT(sequence, lastSequence) << "order is kept";
      lastSequence = sequence;
    }
    EXPECT_EQ(taken.size(), c.expectedSize);
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(scrolls, c.scrolls);
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
}  // namespace tw::client
