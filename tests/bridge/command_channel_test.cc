#include "core/bridge/command_channel.h"

#include <gtest/gtest.h>

#include <variant>

namespace tw::bridge {
namespace {

protocol::Message message() { return protocol::WindowListRequest{}; }

// An end that is assigned another channel closes the one it had, as dropping it would: the
// other end of the old channel learns that at once instead of waiting on a channel nobody
// serves any more.
TEST(CommandChannelTest, AssigningASenderClosesItsOldChannel) {
  auto [sender, old_receiver] = make_command_channel(kControlQueueCapacity);
  ASSERT_EQ(sender.try_send(message()), SendResult::Sent);
  auto [new_sender, new_receiver] = make_command_channel(kControlQueueCapacity);

  sender = std::move(new_sender);

  // The queued message is never delivered: a closed channel drops what it held.
  EXPECT_TRUE(std::holds_alternative<ChannelClosed>(old_receiver.try_receive()));
  ASSERT_EQ(sender.try_send(message()), SendResult::Sent);
  EXPECT_TRUE(std::holds_alternative<protocol::Message>(new_receiver.try_receive()));
}

TEST(CommandChannelTest, AssigningAReceiverClosesItsOldChannel) {
  auto [old_sender, receiver] = make_command_channel(kControlQueueCapacity);
  auto [new_sender, new_receiver] = make_command_channel(kControlQueueCapacity);

  receiver = std::move(new_receiver);

  EXPECT_EQ(old_sender.try_send(message()), SendResult::Closed);
  ASSERT_EQ(new_sender.try_send(message()), SendResult::Sent);
  EXPECT_TRUE(std::holds_alternative<protocol::Message>(receiver.try_receive()));
  EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(receiver.try_receive()));
}

TEST(CommandChannelTest, DroppingEitherEndClosesTheChannel) {
  {
    auto [sender, receiver] = make_command_channel(kMediaQueueCapacity);
    ASSERT_EQ(sender.try_send(message()), SendResult::Sent);
    { const CommandSender dropped = std::move(sender); }
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.try_receive()));
  }
  {
    auto [sender, receiver] = make_command_channel(kMediaQueueCapacity);
    { const CommandReceiver dropped = std::move(receiver); }
    EXPECT_EQ(sender.try_send(message()), SendResult::Closed);
  }
}

}  // namespace
}  // namespace tw::bridge
