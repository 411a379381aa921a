// The control channel: commands from the application and messages from the client.
#include <asio/experimental/awaitable_operators.hpp>
#include <variant>

#include "core/bridge/connection_loops.h"

namespace tw::bridge {
namespace {

// Commands are taken from the queue one at a time and sent in order. A command was
// validated when the application sent it and is queued as its message.
asio::awaitable<LoopEnd> command_side(ConnectionContext& context) {
  for (;;) {
    auto message = co_await next_command(context.runtime, context.control_commands);
    if (!message) co_return std::unexpected(TerminalCode::State);
    {
      auto guard = context.state_lock.lock();
      if (!guard) co_return std::unexpected(TerminalCode::Internal);
      auto applied = apply_control_command(context.state, *message);
      if (!applied) co_return std::unexpected(applied.error());
    }
    const bool native_error = std::holds_alternative<protocol::ProtocolErrorMessage>(*message);
    auto sent = co_await context.connection.control().send(std::move(*message));
    if (!sent) co_return std::unexpected(TerminalCode::Connection);
    context.control_progress.notify_all();
    if (native_error) co_return std::unexpected(TerminalCode::Native);
  }
}

// The next client message is read only after the previous one's event found room, so a
// slow application slows the channel instead of growing memory.
asio::awaitable<LoopEnd> client_side(ConnectionContext& context) {
  for (;;) {
    auto received = co_await context.connection.control().receive();
    if (!received) co_return std::unexpected(TerminalCode::Connection);
    ClientReaction reaction;
    {
      auto guard = context.state_lock.lock();
      if (!guard) co_return std::unexpected(TerminalCode::Internal);
      auto applied =
          apply_client_control(context.state, *received, context.settings, context.session_ids);
      if (!applied) co_return std::unexpected(applied.error());
      reaction = std::move(*applied);
    }
    if (reaction.reply) {
      auto sent = co_await context.connection.control().send(std::move(*reaction.reply));
      if (!sent) co_return std::unexpected(TerminalCode::Connection);
    }
    if (reaction.event) {
      auto pushed = co_await push_waiting(context.runtime, context.outputs.events,
                                          std::move(*reaction.event));
      if (!pushed) co_return pushed;
    }
  }
}

}  // namespace

// The two sides run as separate tasks rather than one task racing a receive against a
// command on every pass: abandoning a receive whose frame has begun to arrive would cost
// the whole connection. Both take the state lock only for their checks, and the channel's
// send lock keeps their messages whole and in order.
asio::awaitable<LoopEnd> control_loop(ConnectionContext& context) {
  using namespace asio::experimental::awaitable_operators;
  auto ended = co_await (command_side(context) || client_side(context));
  co_return std::visit([](const LoopEnd& end) { return end; }, ended);
}

}  // namespace tw::bridge
