// The media queue: video configurations and frames to the video channel.
#include <variant>

#include "core/bridge/connection_loops.h"

namespace tw::bridge {
namespace {

protocol::Uint128 session_of(const protocol::Message& message) {
  if (const auto* frame = std::get_if<protocol::VideoFrame>(&message)) return frame->session_id;
  if (const auto* config = std::get_if<protocol::VideoConfig>(&message)) {
    return config->session_id;
  }
  return {};
}

// Waits while the session is still being selected: its first frames may arrive before the
// application's "window_selected" has been sent.
asio::awaitable<LoopEnd> wait_until_settled(ConnectionContext& context, protocol::Uint128 session) {
  for (;;) {
    MediaReadiness readiness;
    {
      auto guard = context.state_lock.lock();
      if (!guard) co_return std::unexpected(TerminalCode::Internal);
      readiness = media_readiness(context.state, session);
    }
    if (readiness == MediaReadiness::Ready) co_return LoopEnd{};
    if (readiness == MediaReadiness::Unknown) co_return std::unexpected(TerminalCode::Session);
    // Single-threaded: nothing can signal between the check above and this wait.
    const transport::WaitResult woke = co_await context.control_progress.wait();
    if (woke == transport::WaitResult::Cancelled) co_return std::unexpected(TerminalCode::Internal);
  }
}

}  // namespace

asio::awaitable<LoopEnd> media_loop(ConnectionContext& context) {
  for (;;) {
    auto message = co_await next_command(context.runtime, context.media_commands);
    if (!message) co_return LoopEnd{};
    if (!std::holds_alternative<protocol::VideoFrame>(*message) &&
        !std::holds_alternative<protocol::VideoConfig>(*message)) {
      co_return std::unexpected(TerminalCode::Session);
    }
    auto waited = co_await wait_until_settled(context, session_of(*message));
    if (!waited) co_return waited;
    MediaVerdict verdict;
    {
      auto guard = context.state_lock.lock();
      if (!guard) co_return std::unexpected(TerminalCode::Internal);
      auto applied = apply_media_command(context.state, *message, context.settings.codec);
      if (!applied) co_return std::unexpected(applied.error());
      verdict = *applied;
    }
    if (verdict == MediaVerdict::Drop) continue;
    auto sent = co_await context.connection.video().send(std::move(*message));
    if (!sent) co_return std::unexpected(TerminalCode::Connection);
  }
}

}  // namespace tw::bridge
