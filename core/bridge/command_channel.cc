/*
 * Both ends share one CommandChannelState through a shared_ptr, with a mutex guarding the deque
 * and the two open flags. The sender appends under the lock and then notifies readable. The
 * receiver polls try_receive, and its waiting is done through readable(). Closing either end
 * clears the queue, marks that side closed and drops the end's reference.
 */
#include "core/bridge/command_channel.h"

namespace tw::bridge {

// A sender with no state, because it was moved from or already closed, reports Closed; with the
// media capacity of 2 and two messages queued, a third send reports Full.
SendResult CommandSender::try_send(protocol::Message message) {
  if (!state_) return SendResult::Closed;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_open || !state_->sender_open) return SendResult::Closed;
    if (state_->messages.size() >= state_->capacity) return SendResult::Full;
    state_->messages.push_back(std::move(message));
  }
  // The notification is sent after the lock is released, so a woken waiter does not at once block
  // on the mutex.
  state_->readable.notify_all();
  return SendResult::Sent;
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

// The receiver is notified so that a waiting worker wakes and sees ChannelClosed from try_receive.
void CommandSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_open = false;
    state_->messages.clear();
  }
  state_->readable.notify_all();
  state_.reset();
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

// No notification here, because only the receiver ever waits on readable.
void CommandReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_open = false;
    state_->messages.clear();
  }
  state_.reset();
}

// A closed sender is reported before emptiness is checked; its queue was cleared on close anyway.
ReceiveResult CommandReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  if (!state_->sender_open) return ChannelClosed{};
  if (state_->messages.empty()) return ChannelEmpty{};
  protocol::Message message = std::move(state_->messages.front());
  state_->messages.pop_front();
  return message;
}

std::pair<CommandSender, CommandReceiver> make_command_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::CommandChannelState>(capacity);
  return {CommandSender(state), CommandReceiver(state)};
}

}  // namespace tw::bridge
