/*
 * Parses the host's address and pin text, and forwards each public request of the viewer session
 * into the shared Impl state, always under its one mutex. Caller threads only queue messages
 * (requests in `outgoing`, input in `input`) and wake the sender by cancelling its timer on the
 * running io context. run() on the jthread drives one connection at a time through connectionMain,
 * then clears the per-connection state and waits out the back-off before the next. stop() posts a
 * close of the live connection and joins that thread.
 */
#include "client/session/viewer_session.h"

#include <arpa/inet.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <charconv>

#include "client/session/supported_keys.h"
#include "client/session/viewer_session_impl.h"

namespace tw::client {
namespace {

// Scroll deltas are clamped to this, e.g. 2,500,000 becomes 1,000,000 and -3,000,000 becomes
// -1,000,000.
constexpr std::int32_t kScrollBound = 1'000'000;
constexpr std::uint32_t kLargestResize = 16'384;

}  // namespace

std::optional<sockaddr_storage> parseHostAddress(std::string_view text) {
  std::string_view host;
  std::string_view port;
  // Bracketed form: "[::1]:8080" gives close = 4, host "::1", port "8080"; "[::1]" with no ":port"
  // after the bracket is refused.
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon splits host from port, so unbracketed text is only ever tried as IPv4:
    // "::1:80" yields host "::1", which inet_pton then rejects.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned number = 0;
  // The end check refuses trailing text such as "80x", and the range check refuses "0" and
  // "70000".
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || number == 0 ||
      number > 65535) {
    return std::nullopt;
  }
  // inet_pton needs a NUL-terminated string, which a string_view does not give.
  const std::string hostText(host);
  sockaddr_storage out{};
  if (!text.starts_with('[')) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, hostText.c_str(), &v4->sin_addr) != 1) return std::nullopt;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(number));
    return out;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, hostText.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<std::uint16_t>(number));
  return out;
}

// Each pair of characters is parsed base 16 into one byte, e.g. "aB" becomes 0xab; the end check
// refuses a pair that from_chars stops inside, such as "a-".
std::optional<std::array<std::uint8_t, 32>> parseHostPin(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> pin{};
  for (std::size_t i = 0; i < pin.size(); ++i) {
    const auto [end, ec] =
        std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, pin[i], 16);
    if (ec != std::errc{} || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return pin;
}

ViewerSession::Impl::Impl(ViewerSessionOptions o, ViewerCallbacks c)
    : options(std::move(o)),
      callbacks(std::move(c)),
      clock(options.clock ? options.clock : steadyReconnectClock()) {}

ViewerSession::ViewerSession(ViewerSessionOptions options, ViewerCallbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(callbacks))) {}

// Joining here, before impl_ goes, keeps the raw Impl pointer the thread holds valid.
ViewerSession::~ViewerSession() { stop(); }

void ViewerSession::start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->started) return;
  impl_->started = true;
  impl_->thread = std::jthread([impl = impl_.get()](std::stop_token stop) { impl->run(stop); });
}

void ViewerSession::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Not joinable when never started or already stopped, so a second stop() returns at once.
    if (!impl_->thread.joinable()) return;
    impl_->thread.request_stop();
    // Between connections io is null; then only the stop request reaches the thread, through the
    // token run() hands to the clock's wait.
    if (impl_->io != nullptr) {
      // Closing tells the host at once; the io thread then leaves its loop.
      asio::post(*impl_->io, [io = impl_->io, live = impl_->live] {
        if (live) live->close(0);
        io->stop();
      });
    }
  }
  // Joined outside the lock, since run() takes the mutex while it clears state and reports it.
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->state = ViewerState::ended;
}

ViewerState ViewerSession::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

void ViewerSession::refreshWindows() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->negotiated) return;
  impl_->queueLocked(protocol::WindowListRequest{impl_->nextRequestIdLocked()});
}

// While a session exists, the window waits in selectAfterEnd and EndSession is sent only once;
// further calls while ending just replace the waiting window, so the last one wins.
void ViewerSession::selectWindow(const std::string& windowId) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->negotiated) return;
  if (impl_->sessionId) {
    impl_->selectAfterEnd = windowId;
    if (!impl_->ending) {
      impl_->ending = true;
      impl_->queueLocked(protocol::EndSession{*impl_->sessionId});
    }
    return;
  }
  impl_->selectionPending = true;
  impl_->queueLocked(protocol::SelectWindow{impl_->nextRequestIdLocked(), windowId});
}

void ViewerSession::endSession() {
  std::lock_guard lock(impl_->mutex);
  // Cleared even when nothing is sent, so neither a waiting selection nor a reconnect selects a
  // window again.
  impl_->reselectTitle.clear();
  impl_->selectAfterEnd.reset();
  if (!impl_->negotiated || !impl_->sessionId || impl_->ending) return;
  impl_->ending = true;
  impl_->queueLocked(protocol::EndSession{*impl_->sessionId});
}

void ViewerSession::Impl::queueLocked(protocol::Message message) {
  outgoing.push_back(std::move(message));
  // The timer is touched only on its own context's thread; the captured shared_ptr keeps it alive
  // until the posted cancel runs.
  if (wake && io != nullptr) asio::post(*io, [timer = wake] { timer->cancel(); });
}

std::expected<void, InputRefusal> ViewerSession::Impl::queueInput(protocol::Message message) {
  std::lock_guard lock(mutex);
  // The host accepts input only for the selected window's session, and drops or refuses
  // anything before "window_selected" or after an end was asked for.
  if (!negotiated || !sessionId || ending) return std::unexpected(InputRefusal::notStreaming);
  // The number is taken only after the checks pass, and lastSequence survives reconnects, so three
  // accepted events get 1, 2, 3 with no gaps.
  const std::uint64_t sequence = ++lastSequence;
  std::visit(
      [&](auto& m) {
        // Only message kinds that have a sequence field get the number and the session id.
        if constexpr (requires { m.sequence; }) {
          m.sequence = sequence;
          m.session_id = *sessionId;
        }
      },
      message);
  input.push(std::move(message), InputQueue::Clock::now());
  if (wake && io != nullptr) asio::post(*io, [timer = wake] { timer->cancel(); });
  return {};
}

std::expected<void, InputRefusal> ViewerSession::sendPointer(
    std::uint16_t x, std::uint16_t y, std::optional<ViewerPointerButton> button,
    std::optional<bool> pressed) {
  protocol::PointerInput input;
  input.x = x;
  input.y = y;
  // A button goes with a state and a state with a button; one alone is an invalid message.
  if (button && pressed) {
    // Maps by the enumerators' underlying values.
    input.button = static_cast<protocol::PointerButton>(*button);
    input.button_state =
        *pressed ? protocol::ButtonState::Pressed : protocol::ButtonState::Released;
  } else if (button || pressed) {
    return std::unexpected(InputRefusal::invalidValue);
  }
  return impl_->queueInput(std::move(input));
}

std::expected<void, InputRefusal> ViewerSession::sendScroll(std::int32_t deltaXMillipoints,
                                                            std::int32_t deltaYMillipoints) {
  protocol::ScrollInput input;
  input.delta_x_milli_points = std::clamp(deltaXMillipoints, -kScrollBound, kScrollBound);
  input.delta_y_milli_points = std::clamp(deltaYMillipoints, -kScrollBound, kScrollBound);
  return impl_->queueInput(std::move(input));
}

std::expected<void, InputRefusal> ViewerSession::sendKey(std::uint16_t usage, bool pressed,
                                                         std::uint8_t modifiers, bool repeat) {
  // Checked before the session state, so an unsupported key is refused even when not streaming.
  if (!isSupportedKey(usage)) return std::unexpected(InputRefusal::unsupportedKey);
  protocol::KeyboardInput input;
  input.usb_hid_usage = usage;
  input.state = pressed ? protocol::KeyState::Pressed : protocol::KeyState::Released;
  input.modifiers = modifiers;
  input.repeat = repeat;
  return impl_->queueInput(std::move(input));
}

std::expected<void, InputRefusal> ViewerSession::requestResize(std::uint32_t width,
                                                               std::uint32_t height) {
  if (width < 1 || height < 1 || width > kLargestResize || height > kLargestResize) {
    return std::unexpected(InputRefusal::invalidValue);
  }
  std::lock_guard lock(impl_->mutex);
  if (!impl_->negotiated || !impl_->sessionId || impl_->ending) {
    return std::unexpected(InputRefusal::notStreaming);
  }
  // A resize goes with the requests in `outgoing`, not through the input queue.
  impl_->queueLocked(protocol::Resize{*impl_->sessionId, width, height});
  return {};
}

void ViewerSession::Impl::setState(ViewerState next, const std::string& detail) {
  {
    std::lock_guard lock(mutex);
    state = next;
  }
  // The callback runs outside the lock, so it may call the public members, which take the mutex.
  if (callbacks.onState) callbacks.onState(next, detail);
}

void ViewerSession::Impl::run(std::stop_token stop) {
  unsigned attempt = 0;
  while (!stop.stop_requested()) {
    Outcome outcome;
    {
      // A fresh context for each connection; destroying it at the end of the block drops every
      // handler that connection left.
      asio::io_context context;
      {
        std::lock_guard lock(mutex);
        // Published so callers can post to it and wake the sender.
        io = &context;
      }
      setState(ViewerState::connecting);
      asio::co_spawn(context, connectionMain(context, outcome), asio::detached);
      // A stop requested before this point skips the run, since stop() may have found io still
      // null.
      if (!stop.stop_requested()) context.run();
      std::lock_guard lock(mutex);
      io = nullptr;
      // Per-connection state only; reselectTitle and lastSequence are kept for the next
      // connection.
      live.reset();
      wake.reset();
      outgoing.clear();
      input.clear();
      negotiated = false;
      sessionId.reset();
      ending = false;
      selectionPending = false;
      selectAfterEnd.reset();
    }  // the context goes here, and with it every handler the connection left behind
    decoder.reset();
    codec.reset();
    if (stop.stop_requested()) break;
    // The back-off starts again from attempt 0 once a connection reached "connected".
    if (outcome.reachedConnected) attempt = 0;
    // No delay when reconnect is off, the outcome is final, or the back-off gives none; otherwise,
    // e.g. the first failure asks for attempt 0 and the next for attempt 1.
    const auto delay = options.reconnect && !outcome.final
                           ? reconnectDelay(options.backoff, attempt++)
                           : std::nullopt;
    if (!delay) {
      setState(ViewerState::ended, outcome.detail);
      return;
    }
    setState(ViewerState::waitingToReconnect, outcome.detail);
    // A false return from the wait leaves the loop and reports "stopped".
    if (!clock->waitFor(*delay, stop)) break;
  }
  setState(ViewerState::ended, "stopped");
}

}  // namespace tw::client
