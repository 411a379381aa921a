/*
 * Builds the awaitable waits that the worker's loops use on its executor. Each loop creates a
 * NotifierWait on the shared doorbell before it checks its condition. It suspends only when the
 * check found nothing to do, then checks again after each notification. A wait that returns false
 * ends the loop at once.
 */
#include "core/bridge/worker_runtime.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <variant>

namespace tw::bridge {

asio::awaitable<std::optional<protocol::Message>> next_command(WorkerRuntime& runtime,
                                                               CommandReceiver& commands) {
  for (;;) {
    // Created before try_receive, the same subscribe-then-check order the stop receiver asks for.
    NotifierWait wait(runtime.doorbell, commands.readable(), runtime.executor);
    ReceiveResult result = commands.try_receive();
    if (auto* message = std::get_if<protocol::Message>(&result)) co_return std::move(*message);
    if (std::holds_alternative<ChannelClosed>(result)) co_return std::nullopt;
    const bool notified = co_await wait.wait();
    if (!notified) co_return std::nullopt;
  }
}

asio::awaitable<std::expected<void, TerminalCode>> push_waiting(WorkerRuntime& runtime,
                                                                Queue& queue,
                                                                std::string document) {
  for (;;) {
    NotifierWait wait(runtime.doorbell, queue.space(), runtime.executor);
    switch (queue.try_push(document)) {
      case PushResult::Pushed:
        co_return std::expected<void, TerminalCode>{};
      case PushResult::Unusable:
        co_return std::unexpected(TerminalCode::Internal);
      // Full goes on to the wait, and the push is retried once the queue's space notifier rings.
      case PushResult::Full:
        break;
    }
    const bool notified = co_await wait.wait();
    // Cancelled: the run has ended and nobody looks at the outcome.
    if (!notified) co_return std::unexpected(TerminalCode::Internal);
  }
}

asio::awaitable<void> wait_for_stop(WorkerRuntime& runtime, StopReceiver& stop) {
  for (;;) {
    NotifierWait wait(runtime.doorbell, stop.notifier(), runtime.executor);
    if (stop.fired()) co_return;
    const bool notified = co_await wait.wait();
    if (!notified) co_return;
  }
}

// Any timer error, cancellation included, is swallowed, so the sleep can end early without
// throwing.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace tw::bridge
