// A bounded queue of validated commands from the application's threads to the worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "core/bridge/notifier.h"
#include "core/protocol/message.h"

namespace tw::bridge {

namespace detail {
struct CommandChannelState {
  explicit CommandChannelState(std::size_t capacity) : capacity(capacity) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::deque<protocol::Message> messages;
  bool sender_open = true;
  bool receiver_open = true;
  Notifier readable;
};
}  // namespace detail

enum class SendResult : std::uint8_t { Sent, Full, Closed };

// The application's end. Sending never waits: a full queue refuses the message.
// Dropping the sender closes the channel; queued messages are then never delivered.
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<detail::CommandChannelState> state)
      : state_(std::move(state)) {}
  CommandSender(CommandSender&&) = default;
  // Closes the channel this end had before taking over `other`'s.
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender() { close(); }

  [[nodiscard]] SendResult try_send(protocol::Message message);
  void close();

 private:
  std::shared_ptr<detail::CommandChannelState> state_;
};

struct ChannelClosed {};
struct ChannelEmpty {};
using ReceiveResult = std::variant<protocol::Message, ChannelEmpty, ChannelClosed>;

// The worker's end. Waiting is done by subscribing to readable() before try_receive.
// Dropping the receiver (the worker ended) makes every later send report Closed.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandChannelState> state)
      : state_(std::move(state)) {}
  CommandReceiver(CommandReceiver&&) = default;
  // Closes the channel this end had before taking over `other`'s.
  CommandReceiver& operator=(CommandReceiver&& other) noexcept;
  ~CommandReceiver() { close(); }

  [[nodiscard]] ReceiveResult try_receive();
  [[nodiscard]] Notifier& readable() { return state_->readable; }

 private:
  void close();

  std::shared_ptr<detail::CommandChannelState> state_;
};

[[nodiscard]] std::pair<CommandSender, CommandReceiver> make_command_channel(std::size_t capacity);

inline constexpr std::size_t kControlQueueCapacity = 16;
inline constexpr std::size_t kMediaQueueCapacity = 2;

}  // namespace tw::bridge
