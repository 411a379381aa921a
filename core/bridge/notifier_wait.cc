#include "core/bridge/notifier_wait.h"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::bridge {

void RuntimeDoorbell::ring(std::function<void()> on_runtime) {
  std::lock_guard lock(mutex_);
  if (executor_) asio::post(*executor_, std::move(on_runtime));
}

void RuntimeDoorbell::close() {
  std::lock_guard lock(mutex_);
  executor_.reset();
}

NotifierWait::NotifierWait(const std::shared_ptr<RuntimeDoorbell>& doorbell, Notifier& notifier,
                           const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)), notifier_(notifier) {
  // The waiter runs on the notifying thread and may outlive this wait: it reaches the
  // state only on the runtime, and only if the wait still exists there.
  std::weak_ptr<State> weak = state_;
  ticket_ = notifier_.subscribe([doorbell, weak] {
    doorbell->ring([weak] {
      if (auto state = weak.lock()) {
        state->notified = true;
        state->timer.cancel();
      }
    });
  });
}

NotifierWait::~NotifierWait() { notifier_.unsubscribe(ticket_); }

asio::awaitable<bool> NotifierWait::wait() {
  if (!state_->notified) {
    asio::error_code ec;
    co_await state_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // A notification that raced with a cancellation of the whole run still ends the wait
  // as cancelled: the caller must not go on waiting for something else.
  const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  co_return state_->notified&& cancelled == asio::cancellation_type::none;
}

}  // namespace tw::bridge
