// One bidirectional stream carrying framed protocol messages of one channel kind.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "core/protocol/message.h"
#include "core/protocol/wire.h"
#include "core/transport/quic_connection.h"
#include "core/transport/transport_error.h"
#include "core/transport/transport_timings.h"

namespace tw::transport {

// Written by the host at the start of every channel stream, followed by one
// byte holding the stream's channel number.
inline constexpr std::array<std::uint8_t, 8> kReadyMarker = {'T', 'W', 'N', 'D',
                                                             'R', 'D', 'Y', '1'};

enum class ChannelSide : std::uint8_t { Host, Client };

// Host-to-client kinds travel only from the host, client-to-host kinds only
// from the client; EndSession, SessionEnded and ProtocolErrorMessage go both ways.
[[nodiscard]] bool may_send(protocol::Sender sender, ChannelSide side);
[[nodiscard]] bool may_receive(protocol::Sender sender, ChannelSide side);

class MessageChannel {
 public:
  MessageChannel(std::shared_ptr<QuicConnection> conn, std::int64_t stream_id,
                 protocol::Channel kind, ChannelSide side, const TransportTimings& timings);

  // Completes once the whole frame is on the stream. A message of another
  // channel or direction is refused before anything is written and leaves the
  // connection open; a failed or timed-out write closes it with code 1.
  //
  // Both forms check and encode at the call, before the returned operation
  // runs, so neither keeps a reference to `message`: the frame is the only
  // copy of its bytes the send holds. A message passed as an rvalue is
  // released as soon as its frame exists.
  asio::awaitable<std::expected<void, TransportFailure>> send(const protocol::Message& message);
  asio::awaitable<std::expected<void, TransportFailure>> send(protocol::Message&& message);
  // The next message of the stream. Waits for its first byte without limit;
  // the rest of the frame must follow within the frame time limit. Every
  // failure closes the connection with code 1.
  asio::awaitable<std::expected<protocol::Message, TransportFailure>> receive();

  [[nodiscard]] protocol::Channel kind() const { return state_->kind; }
  [[nodiscard]] bool host_side() const { return state_->side == ChannelSide::Host; }
  [[nodiscard]] std::int64_t stream_id() const { return state_->stream_id; }

 private:
  struct State {
    State(std::shared_ptr<QuicConnection> connection, std::int64_t id, protocol::Channel channel,
          ChannelSide channel_side, const TransportTimings& limits)
        : conn(std::move(connection)),
          stream_id(id),
          kind(channel),
          side(channel_side),
          timings(limits),
          send_lock(conn->executor()),
          receive_lock(conn->executor()) {}
    std::shared_ptr<QuicConnection> conn;
    std::int64_t stream_id;
    protocol::Channel kind;
    ChannelSide side;
    TransportTimings timings;
    AsyncMutex send_lock;
    AsyncMutex receive_lock;
    // The frame being received, kept across frames under the receive lock: a
    // fresh buffer per frame made the allocator hand pages back to the kernel
    // and fault them in again, which cost more than the bytes themselves. It
    // grows to the largest frame seen, which the body limits bound.
    std::unique_ptr<std::uint8_t[]> frame_buffer;
    std::size_t frame_capacity = 0;
  };
  // A message checked against the channel and encoded; the send reports the
  // outcome in the order the channel's rules give it.
  struct PreparedFrame {
    std::optional<TransportFailure> refused;  // wrong channel or direction
    std::expected<std::vector<std::uint8_t>, protocol::WireError> frame;
  };
  [[nodiscard]] PreparedFrame prepare(const protocol::Message& message) const;
  static asio::awaitable<std::expected<void, TransportFailure>> send_prepared(
      std::shared_ptr<State> state, PreparedFrame prepared);

  std::shared_ptr<State> state_;
};

}  // namespace tw::transport
