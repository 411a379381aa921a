/*
 * Coalesces pointer moves and bounds the outgoing queue. push keeps only the newest buttonless
 * move in held_, and any other message first releases the held move into ready_, so order is kept.
 * take releases the held move once a frame interval has passed since the last release, then hands
 * over everything in ready_. enforceBound trims ready_ to kCapacity by dropping the oldest move
 * first, then the oldest scroll.
 */
#include "client/input/input_queue.h"

#include <algorithm>
#include <utility>

namespace tw::client {

bool InputQueue::isMove(const protocol::Message& message) {
  const auto* pointer = std::get_if<protocol::PointerInput>(&message);
  return pointer != nullptr && !pointer->button;
}

void InputQueue::push(protocol::Message message, Clock::time_point now) {
  if (isMove(message)) {
    held_ = std::move(message);  // the latest position replaces a held one
    return;
  }
  if (held_) release(now);
  ready_.push_back(std::move(message));
  enforceBound();
}

std::deque<protocol::Message> InputQueue::take(Clock::time_point now) {
  // With no earlier release the move goes at once; after a release at t, a take at t + 10 ms keeps
  // the move held until t + 16.667 ms.
  if (held_ && (!lastMove_ || now - *lastMove_ >= kFrameInterval)) release(now);
  return std::exchange(ready_, {});
}

std::optional<InputQueue::Clock::time_point> InputQueue::heldUntil() const {
  if (!held_) return std::nullopt;
  // min() marks the held move as already due.
  if (!lastMove_) return Clock::time_point::min();
  return *lastMove_ + kFrameInterval;
}

void InputQueue::clear() {
  ready_.clear();
  held_.reset();
  lastMove_.reset();
}

void InputQueue::release(Clock::time_point now) {
  ready_.push_back(std::move(*held_));
  held_.reset();
  lastMove_ = now;
  enforceBound();
}

void InputQueue::enforceBound() {
  auto dropFirst = [&](auto&& matches) {
    const auto it = std::find_if(ready_.begin(), ready_.end(), matches);
    if (it == ready_.end()) return false;
    ready_.erase(it);
    return true;
  };
  while (ready_.size() > kCapacity) {
    if (dropFirst([](const protocol::Message& m) { return isMove(m); })) continue;
    if (dropFirst([](const protocol::Message& m) {
          return std::holds_alternative<protocol::ScrollInput>(m);
        })) {
      continue;
    }
    break;  // only buttons and keys: none of them is ever dropped
  }
}

}  // namespace tw::client
