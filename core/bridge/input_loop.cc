// The input channel: pointer, scroll and keyboard input to the application.
#include "core/bridge/connection_loops.h"

namespace tw::bridge {

asio::awaitable<LoopEnd> input_loop(ConnectionContext& context) {
  for (;;) {
    auto received = co_await context.connection.input().receive();
    if (!received) co_return std::unexpected(TerminalCode::Connection);
    std::optional<std::string> event;
    {
      auto guard = context.state_lock.lock();
      if (!guard) co_return std::unexpected(TerminalCode::Internal);
      auto applied = apply_client_input(context.state, *received);
      if (!applied) co_return std::unexpected(applied.error());
      event = std::move(*applied);
    }
    if (!event) continue;  // input for a session that is ending or has ended
    auto pushed = co_await push_waiting(context.runtime, context.outputs.input, std::move(*event));
    if (!pushed) co_return pushed;
  }
}

}  // namespace tw::bridge
