#include "core/transport/async_signal.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>

namespace tw::transport {
namespace {

using namespace std::chrono_literals;

// Every way a wait can end takes the waiter off the list, including its coroutine frame being
// destroyed while suspended because its runtime went away; notify_all afterwards must not touch
// the dead frame (AddressSanitizer reports a use after free if it does).
TEST(AsyncSignal, EveryEndOfAWaitForgetsTheWaiter) {
  enum class End { Notified, Deadline, RuntimeDestroyed };
  for (const End end : {End::Notified, End::Deadline, End::RuntimeDestroyed}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::optional<asio::io_context> io(std::in_place);
    AsyncSignal signal(io->get_executor());
    std::optional<WaitResult> result;
    const std::optional<Clock::time_point> deadline =
        end == End::Deadline ? std::optional(Clock::now() + 1ms) : std::nullopt;
    asio::co_spawn(
        *io, [&]() -> asio::awaitable<void> { result = co_await signal.wait(deadline); },
        asio::detached);
    io->poll();
    ASSERT_EQ(signal.waiting(), 1u);
    switch (end) {
      case End::Notified:
        signal.notify_all();
        io->run();
        EXPECT_EQ(result, WaitResult::Notified);
        break;
      case End::Deadline:
        io->run();
        EXPECT_EQ(result, WaitResult::DeadlineReached);
        break;
      case End::RuntimeDestroyed:
        io.reset();
        signal.notify_all();
        EXPECT_FALSE(result.has_value());
        break;
    }
    EXPECT_EQ(signal.waiting(), 0u);
  }
}

}  // namespace
}  // namespace tw::transport
