// The viewer's outgoing input between the widget and the connection. Pointer moves are
// coalesced: at most one goes out per display frame, always the latest position, and a
// held move always goes out before any button, scroll or key event queued after it. The
// queue is bounded: past its capacity the oldest move is dropped first, then the oldest
// scroll; a button or key event is never dropped. Sequence numbers are the caller's: a
// replaced or dropped move leaves a gap, which the host accepts.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "core/protocol/message.h"

namespace tw::client {

// Not thread-safe: the session holds its lock around each call.
class InputQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::chrono::microseconds kFrameInterval{16'667};  // 60 frames a second

  // A pointer move without a button is held until its frame; everything else is queued
  // behind the held move, which then goes first.
  void push(protocol::Message message, Clock::time_point now);
  // What may be sent now, in order; the queue keeps only a move whose frame has not come.
  [[nodiscard]] std::deque<protocol::Message> take(Clock::time_point now);
  // When the held move may go; nullopt when no move is held.
  [[nodiscard]] std::optional<Clock::time_point> heldUntil() const;
  void clear();

  [[nodiscard]] std::size_t size() const { return ready_.size() + (held_ ? 1 : 0); }

  [[nodiscard]] static bool isMove(const protocol::Message& message);

 private:
  void release(Clock::time_point now);
  void enforceBound();

  std::deque<protocol::Message> ready_;
  std::optional<protocol::Message> held_;
  std::optional<Clock::time_point> lastMove_;  // when the last move was released
};

}  // namespace tw::client
