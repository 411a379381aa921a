// Coroutine tests on an asio runtime: the one runner with its watchdog, a pause that never
// throws, and the assertion macros a coroutine body can use.
#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

// GoogleTest's ASSERT_* return from a function; a coroutine must co_return instead.
#define CO_REQUIRE(condition)                  \
  do {                                         \
    const bool co_require_ok_ = (condition);   \
    EXPECT_TRUE(co_require_ok_) << #condition; \
    if (!co_require_ok_) co_return;            \
  } while (false)

// GCC 12 miscompiles a co_await inside a condition, and EXPECT_* expands to one: the awaited
// value is taken first.
#define CO_EXPECT_EQ(awaited, expected) \
  do {                                  \
    const auto co_value_ = (awaited);   \
    EXPECT_EQ(co_value_, expected);     \
  } while (false)

namespace tw::test {

// Runs `body` on `io` until it finishes and fails the test if it has not after `limit`: the
// watchdog stops the runtime, so a lost wake-up fails one test instead of hanging the binary.
// The runtime is restarted afterwards and can run the next body. Returns whether the body
// finished.
inline bool run_coroutine(asio::io_context& io, std::function<asio::awaitable<void>()> body,
                          std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  // Shared with the completion handler: a body cut off by the watchdog may still finish in a
  // later run, after this frame is gone.
  auto finished = std::make_shared<bool>(false);
  asio::co_spawn(io, body(), [&io, finished](std::exception_ptr error) {
    *finished = true;
    if (error) ADD_FAILURE() << "the test coroutine threw";
    io.stop();
  });
  asio::steady_timer watchdog(io, limit);
  watchdog.async_wait([&io](const asio::error_code& ec) {
    if (!ec) io.stop();
  });
  io.run();
  io.restart();
  EXPECT_TRUE(*finished) << "the test did not finish within "
                         << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
  return *finished;
}

// Lets the runtime serve others for `duration`; a cancelled wait ends the pause early.
inline asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace tw::test
