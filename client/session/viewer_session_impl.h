// Inside the viewer session: the state shared between callers and the io thread, and the
// coroutines of one connection.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include "client/input/input_queue.h"
#include "client/net/client_connection.h"
#include "client/session/viewer_session.h"
#include "client/video/frame_decoder.h"
#include "core/protocol/message.h"

namespace tw::client {

struct ViewerSession::Impl {
  Impl(ViewerSessionOptions o, ViewerCallbacks c);

  // How one connection ended.
  struct Outcome {
    bool reachedConnected = false;
    // Trying again cannot help (the host is not the one that was paired): no reconnect.
    bool final = false;
    std::string detail;
  };

  // The io thread: one connection after another, with the back-off between them.
  void run(std::stop_token stop);
  asio::awaitable<void> connectionMain(asio::io_context& io, Outcome& outcome);
  asio::awaitable<bool> negotiate(ClientConnection& connection, Outcome& outcome);
  asio::awaitable<std::string> controlLoop(ClientConnection& connection);
  asio::awaitable<std::string> videoLoop(ClientConnection& connection);
  asio::awaitable<std::string> sendLoop(ClientConnection& connection,
                                        std::shared_ptr<asio::steady_timer> wake);
  asio::awaitable<std::string> statisticsLoop();

  void handleWindowList(std::vector<protocol::WindowRef> windows);
  void handleVideoFrame(protocol::VideoFrame frame);
  void setState(ViewerState next, const std::string& detail = {});
  // Queues a message for the sender, under the lock the caller holds.
  void queueLocked(protocol::Message message);
  std::expected<void, InputRefusal> queueInput(protocol::Message message);
  std::uint64_t nextRequestIdLocked() { return ++lastRequestId; }

  ViewerSessionOptions options;
  ViewerCallbacks callbacks;
  std::shared_ptr<ReconnectClock> clock;

  mutable std::mutex mutex;
  ViewerState state = ViewerState::idle;
  bool started = false;
  bool negotiated = false;  // this connection reached "connected"
  std::optional<protocol::Uint128> sessionId;
  bool ending = false;                        // EndSession sent, SessionEnded not yet seen
  std::optional<std::string> selectAfterEnd;  // a selection waiting for the end
  bool selectionPending = false;
  std::string reselectTitle;       // the window to select again after a reconnect
  std::uint64_t lastSequence = 0;  // one sequence for all input, never reset
  std::uint64_t lastRequestId = 0;
  std::deque<protocol::Message> outgoing;    // requests, in order
  InputQueue input;                          // input, its moves coalesced; sent after requests
  std::shared_ptr<asio::steady_timer> wake;  // the sender's, while a connection runs
  asio::io_context* io = nullptr;            // the running connection's context
  std::shared_ptr<transport::QuicConnection> live;  // its connection, once made

  // io thread only.
  std::optional<ViewerCodec> codec;
  std::unique_ptr<FrameDecoder> decoder;
  bool decoderNeedsKeyFrame = true;
  ViewerStatisticsWindow statistics;

  std::jthread thread;  // last: joined before the members above go
};

}  // namespace tw::client
