// One connection of the viewer session: connect, hello, host information, negotiation, the
// window list, then the control, video, sender and statistics loops until one of them ends.
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <variant>

#include "client/session/viewer_session_impl.h"

namespace tw::client {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using protocol::Message;

// Known codes get fixed names; any other code is shown as "error " followed by its numeric value.
std::string errorName(protocol::ProtocolErrorCode code) {
  switch (code) {
    case protocol::ProtocolErrorCode::PermissionRequired:
      return "permission_required";
    case protocol::ProtocolErrorCode::WindowUnavailable:
      return "window_unavailable";
    case protocol::ProtocolErrorCode::InvalidSessionState:
      return "invalid_session_state";
    case protocol::ProtocolErrorCode::Internal:
      return "internal";
    case protocol::ProtocolErrorCode::CapabilityMismatch:
      return "capability_mismatch";
    default:
      return "error " + std::to_string(static_cast<int>(code));
  }
}

// Every codec other than HEVC is treated as H.264.
ViewerCodec viewerCodec(protocol::VideoCodec codec) {
  return codec == protocol::VideoCodec::Hevc ? ViewerCodec::hevc : ViewerCodec::h264;
}

// The timer error is captured and ignored, so a cancelled pause ends quietly instead of throwing.
asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The next message of a channel within `limit`, or why there is none.
asio::awaitable<std::expected<Message, std::string>> receiveWithin(
    ClientConnection& connection, Channel channel, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // The race returns a variant. Index 0 holds the channel's receive result; index 1 means the
  // pause finished first and the receive was cancelled.
  auto received = co_await (connection.channel(channel).receive() || pause(limit));
  if (received.index() == 1) co_return std::unexpected(std::string("the host did not answer"));
  auto& message = std::get<0>(received);
  if (!message) co_return std::unexpected(std::string("the connection was lost"));
  co_return std::move(*message);
}

template <class T>
asio::awaitable<std::expected<T, std::string>> expectMessage(ClientConnection& connection,
                                                             std::chrono::milliseconds limit,
                                                             const char* what) {
  // An error message from the host is checked before the wanted type, so it is reported by its
  // name rather than as an unexpected message.
  auto message = co_await receiveWithin(connection, Channel::Control, limit);
  if (!message) co_return std::unexpected(message.error() + " (" + what + ")");
  if (auto* error = std::get_if<protocol::ProtocolErrorMessage>(&*message)) {
    co_return std::unexpected("the host answered " + errorName(error->code) + " (" + what + ")");
  }
  if (auto* value = std::get_if<T>(&*message)) co_return std::move(*value);
  co_return std::unexpected(std::string("unexpected message from the host (") + what + ")");
}

asio::awaitable<bool> sendNow(ClientConnection& connection, Message message) {
  // The channel is derived from the message type, so callers never pick one.
  const auto channel = protocol::for_message(message);
  const auto sent = co_await connection.channel(channel).send(std::move(message));
  // Only success is reported; the detail of a failed send is dropped.
  co_return sent.has_value();
}

}  // namespace

asio::awaitable<void> ViewerSession::Impl::connectionMain(asio::io_context& context,
                                                          Outcome& outcome) {
  ClientConnectionOptions connectionOptions;
  connectionOptions.tls.certificateDer = options.credentials.certificateDer;
  connectionOptions.tls.privateKeyDer = options.credentials.privateKeyDer;
  connectionOptions.tls.hostPin = options.hostPin;
  connectionOptions.localAddress = options.localAddress;
  auto connected = co_await ClientConnection::connect(context, options.host, connectionOptions,
                                                      options.connectTimeout);
  if (!connected) {
    // Only a host key mismatch marks the outcome final; the other failures leave it unset.
    switch (connected.error()) {
      case ClientError::Setup:
        outcome.detail = "the connection could not be set up";
        break;
      case ClientError::HostKeyMismatch:
        outcome.detail = "the host's key is not the one it was paired with";
        outcome.final = true;
        break;
      default:
        outcome.detail = "the host could not be reached or refused the connection";
        break;
    }
    // Stopping the context ends the run that drives this coroutine after a failed connect.
    context.stop();
    co_return;
  }
  ClientConnection& connection = *connected;
  {
    std::lock_guard lock(mutex);
    // The connection is published under the mutex, so code on other threads can reach it while the
    // loops run.
    live = connection.sharedConnection();
  }
  // negotiate writes its own failure reason into outcome.detail.
  const bool ready = co_await negotiate(connection, outcome);
  if (!ready) {
    connection.close(0);
    context.stop();
    co_return;
  }
  // Set only after negotiation succeeded, so a failure during negotiation leaves it false.
  outcome.reachedConnected = true;

  // The sender's timer is shared and published, so code outside this coroutine can wake the send
  // loop.
  auto wakeTimer = std::make_shared<asio::steady_timer>(context);
  {
    std::lock_guard lock(mutex);
    wake = wakeTimer;
  }
  using namespace asio::experimental::awaitable_operators;
  // The four loops run together. The first one to return gives the reason, and the others are
  // cancelled. Each returns a string, so the visit moves out whichever one ended.
  auto ended = co_await (controlLoop(connection) || videoLoop(connection) ||
                         sendLoop(connection, wakeTimer) || statisticsLoop());
  outcome.detail = std::visit([](std::string& why) { return std::move(why); }, ended);
  connection.close(0);
  context.stop();
}

asio::awaitable<bool> ViewerSession::Impl::negotiate(ClientConnection& connection,
                                                     Outcome& outcome) {
  const auto limit = options.connectTimeout;
  auto fail = [&](std::string why) {
    outcome.detail = std::move(why);
    return false;
  };
  // The host must open its channels before the hello is sent.
  const auto ready = co_await connection.readReadyMarkers(limit);
  if (!ready) co_return fail("the host did not open its channels");
  // GCC 12 miscompiles a co_await inside an if condition: each result gets a name first.
  bool sent =
      co_await sendNow(connection, protocol::ConnectionHello{protocol::EndpointRole::Client});
  if (!sent) co_return fail("the connection was lost");
  const auto accepted =
      co_await expectMessage<protocol::ConnectionAccepted>(connection, limit, "hello");
  if (!accepted) co_return fail(accepted.error());

  // Request ids come from the shared counter under the mutex, the same counter that window
  // selections use.
  std::uint64_t requestId = 0;
  {
    std::lock_guard lock(mutex);
    requestId = nextRequestIdLocked();
  }
  sent = co_await sendNow(connection, protocol::HostInfoRequest{requestId});
  if (!sent) co_return fail("the connection was lost");
  const auto info = co_await expectMessage<protocol::HostInfo>(connection, limit, "host info");
  if (!info) co_return fail(info.error());

  // Both codecs, HEVC first: the host picks the one it is configured for.
  using protocol::InputKind;
  // Offers length-prefixed video in both codecs and pointer, scroll and keyboard input.
  protocol::CapabilityOffer offer{
      {1},
      {{protocol::VideoCodec::Hevc, protocol::VideoFormat::LengthPrefixed},
       {protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
      {InputKind::Pointer, InputKind::Scroll, InputKind::Keyboard}};
  sent = co_await sendNow(connection, std::move(offer));
  if (!sent) co_return fail("the connection was lost");
  const auto selected =
      co_await expectMessage<protocol::CapabilitySelected>(connection, limit, "negotiation");
  if (!selected) co_return fail(selected.error());
  // The codec the host chose is kept and later passed to onHostInfo.
  codec = viewerCodec(selected->video.codec);

  {
    std::lock_guard lock(mutex);
    requestId = nextRequestIdLocked();
  }
  sent = co_await sendNow(connection, protocol::WindowListRequest{requestId});
  if (!sent) co_return fail("the connection was lost");
  auto list = co_await expectMessage<protocol::WindowList>(connection, limit, "window list");
  if (!list) co_return fail(list.error());

  // Host information is reported only after the window list arrives, so no callback fires for a
  // negotiation that later fails.
  if (callbacks.onHostInfo) callbacks.onHostInfo({info->host_version, info->host_build, *codec});
  {
    std::lock_guard lock(mutex);
    // negotiated is set before the state change and before the first window list is handled.
    negotiated = true;
  }
  setState(ViewerState::connected);
  // The first list goes through the same handling as later ones, so automatic selection can
  // already happen here.
  handleWindowList(std::move(list->windows));
  co_return true;
}

void ViewerSession::Impl::handleWindowList(std::vector<protocol::WindowRef> windows) {
  std::vector<ViewerWindow> shown;
  shown.reserve(windows.size());
  for (auto& window : windows) shown.push_back({window.id, window.title});
  {
    std::lock_guard lock(mutex);
    // A window to select by title: the one the viewer showed before a reconnect, or the one
    // the options name. An exact title wins over one that only contains the text.
    const std::string& wanted = !reselectTitle.empty() ? reselectTitle : options.autoSelectTitle;
    // Skipped while a session is streaming or a selection is pending, so a repeated window list
    // does not send a second SelectWindow.
    if (!wanted.empty() && !sessionId && !selectionPending) {
      const ViewerWindow* chosen = nullptr;
      for (const auto& window : shown) {
        // This loop keeps the last exact match, so with two windows titled "Notes" the later one
        // is chosen.
        if (window.title == wanted) chosen = &window;
      }
      for (const auto& window : shown) {
        // A substring match is used only when there is no exact one, and the first such window
        // wins. For "Notes", a window named "Notes" beats "My Notes".
        if (chosen == nullptr && window.title.find(wanted) != std::string::npos) chosen = &window;
      }
      if (chosen != nullptr) {
        selectionPending = true;
        // The selection is queued under the same lock that guards the check, with a fresh request
        // id.
        queueLocked(protocol::SelectWindow{nextRequestIdLocked(), chosen->id});
      }
    }
  }
  // The callback runs outside the lock.
  if (callbacks.onWindows) callbacks.onWindows(shown);
}

asio::awaitable<std::string> ViewerSession::Impl::controlLoop(ClientConnection& connection) {
  for (;;) {
    auto message = co_await connection.channel(Channel::Control).receive();
    if (!message) co_return "the connection was lost";
    if (auto* list = std::get_if<protocol::WindowList>(&*message)) {
      handleWindowList(std::move(list->windows));
    } else if (auto* selected = std::get_if<protocol::WindowSelected>(&*message)) {
      {
        std::lock_guard lock(mutex);
        // Remembering the selected title lets the first window list after a reconnect select the
        // same window again.
        sessionId = selected->session_id;
        selectionPending = false;
        ending = false;
        reselectTitle = selected->window.title;
      }
      // The old decoder is dropped and a key frame is required. A VideoConfig for the new session
      // creates the next decoder.
      decoder.reset();
      decoderNeedsKeyFrame = true;
      statistics.reset();
      setState(ViewerState::streaming);
      if (callbacks.onWindowSelected) {
        callbacks.onWindowSelected({selected->window.id, selected->window.title});
      }
    } else if (auto* ended = std::get_if<protocol::SessionEnded>(&*message)) {
      bool wasCurrent = false;
      {
        std::lock_guard lock(mutex);
        // A SessionEnded for any other session id is ignored.
        wasCurrent = sessionId && *sessionId == ended->session_id;
        if (wasCurrent) {
          sessionId.reset();
          ending = false;
          // A window chosen while the previous session was ending is selected now that it has
          // ended.
          if (selectAfterEnd) {
            selectionPending = true;
            queueLocked(protocol::SelectWindow{nextRequestIdLocked(), *selectAfterEnd});
            selectAfterEnd.reset();
          }
        }
      }
      if (wasCurrent) {
        decoder.reset();
        setState(ViewerState::connected);
      }
    } else if (auto* error = std::get_if<protocol::ProtocolErrorMessage>(&*message)) {
      bool refusedSelection = false;
      {
        std::lock_guard lock(mutex);
        // A protocol error while a selection is pending counts as the refusal of that selection.
        // Any other protocol error ends the connection.
        refusedSelection = selectionPending;
        selectionPending = false;
        // A refusal of the window asked for after a reconnect is not asked again.
        if (refusedSelection) reselectTitle.clear();
      }
      // A refusal with no onSelectionRefused callback set is dropped, and the loop goes on.
      if (refusedSelection && callbacks.onSelectionRefused) {
        callbacks.onSelectionRefused(errorName(error->code));
      } else if (!refusedSelection) {
        co_return "the host reported " + errorName(error->code);
      }
    }
  }
}

asio::awaitable<std::string> ViewerSession::Impl::videoLoop(ClientConnection& connection) {
  for (;;) {
    auto message = co_await connection.channel(Channel::Video).receive();
    if (!message) co_return "the connection was lost";
    std::optional<protocol::Uint128> current;
    {
      std::lock_guard lock(mutex);
      // The session id is copied under the lock and compared afterwards without it.
      current = sessionId;
    }
    if (auto* config = std::get_if<protocol::VideoConfig>(&*message)) {
      // Configuration for a session other than the current one is dropped.
      if (!current || config->session_id != *current) continue;  // an ended session's
      const VideoConfiguration shown{viewerCodec(config->codec), config->width, config->height,
                                     config->codec_config};
      decoder.reset();
      if (options.decode) {
        auto created = FrameDecoder::create(shown.codec, shown.codecConfig,
                                            AnnouncedPictureSize{shown.width, shown.height});
        // If creation fails the decoder stays empty, but frames still reach onEncodedFrame.
        if (created) decoder = std::move(*created);
      }
      decoderNeedsKeyFrame = true;
      if (callbacks.onVideoConfiguration) callbacks.onVideoConfiguration(shown);
    } else if (auto* frame = std::get_if<protocol::VideoFrame>(&*message)) {
      if (!current || frame->session_id != *current) continue;
      handleVideoFrame(std::move(*frame));
    }
  }
}

void ViewerSession::Impl::handleVideoFrame(protocol::VideoFrame frame) {
  const auto arrival = std::chrono::steady_clock::now();
  statistics.add(arrival, frame.presentation_time_us, frame.data.size());
  // While a key frame is needed, delta frames skip decoding. For example, after a new VideoConfig,
  // decoding resumes at the first frame flagged as a key frame.
  if (decoder && (!decoderNeedsKeyFrame || frame.key_frame)) {
    auto pictures = decoder->decode(frame.data, frame.presentation_time_us);
    // After a damaged unit the next pictures would be built on garbage; wait for a key frame.
    decoderNeedsKeyFrame = !pictures.has_value();
    if (pictures && callbacks.onDecodedFrame) {
      for (auto& picture : *pictures) callbacks.onDecodedFrame(std::move(picture));
    }
  }
  // Every frame of the current session reaches this callback, whether or not it was decoded.
  if (callbacks.onEncodedFrame) {
    callbacks.onEncodedFrame({frame.sequence, frame.presentation_time_us, frame.key_frame,
                              std::move(frame.data), arrival});
  }
}

asio::awaitable<std::string> ViewerSession::Impl::sendLoop(
    ClientConnection& connection, std::shared_ptr<asio::steady_timer> wakeTimer) {
  for (;;) {
    std::deque<Message> batch;
    std::optional<InputQueue::Clock::time_point> nextMove;
    {
      std::lock_guard lock(mutex);
      // Swapping takes everything queued at once while holding the lock briefly; input that is due
      // now is appended after it.
      batch.swap(outgoing);
      for (auto& message : input.take(InputQueue::Clock::now())) {
        batch.push_back(std::move(message));
      }
      // The time of a held pointer move, if any, decides how long the sender may sleep.
      nextMove = input.heldUntil();
    }
    for (auto& message : batch) {
      const bool sent = co_await sendNow(connection, std::move(message));
      if (!sent) co_return "the connection was lost";
    }
    // After sending, the loop runs again without waiting, so messages queued in the meantime go
    // out at once.
    if (!batch.empty()) continue;
    // A held pointer move wakes the sender at its frame.
    wakeTimer->expires_at(nextMove.value_or(asio::steady_timer::time_point::max()));
    asio::error_code woken;
    // The error is ignored because a cancelled wait is the normal way to wake the sender.
    co_await wakeTimer->async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
}

asio::awaitable<std::string> ViewerSession::Impl::statisticsLoop() {
  for (;;) {
    // Statistics are reported once a second, and only while a session is streaming.
    co_await pause(1s);
    bool streaming = false;
    {
      std::lock_guard lock(mutex);
      streaming = sessionId.has_value();
    }
    if (streaming && callbacks.onStatistics) {
      callbacks.onStatistics(statistics.at(std::chrono::steady_clock::now()));
    }
  }
}

}  // namespace tw::client
