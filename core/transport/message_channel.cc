/*
 * Sends and receives framed messages on one stream of a QUIC connection. A send is checked and
 * encoded at the call, then written under send_lock. A receive reads the header and then the body
 * under receive_lock into a buffer that is reused across frames. Once I/O on the stream has begun,
 * a CloseGuard closes the connection with code 1 on every exit except full success. The coroutines
 * hold State through a shared_ptr, so the MessageChannel object may go away while an operation is
 * still pending.
 */
#include "core/transport/message_channel.h"

#include <algorithm>
#include <memory>
#include <span>

#include "core/transport/close_guard.h"

namespace tw::transport {
namespace {

TransportFailure failure(TransportError error, std::uint8_t detail = 0) { return {error, detail}; }

TransportFailure io_failure(IoStatus status) {
  // Only TimedOut keeps its meaning; every other non-Ok status, Cancelled included, becomes
  // ConnectionLost.
  return failure(status == IoStatus::TimedOut ? TransportError::TimedOut
                                              : TransportError::ConnectionLost);
}

TransportFailure wire_failure(protocol::WireError error) {
  // The detail byte carries the numeric WireError, so callers can tell decoding faults apart.
  return failure(TransportError::Wire, static_cast<std::uint8_t>(error));
}

}  // namespace

bool may_send(protocol::Sender sender, ChannelSide side) {
  switch (sender) {
    case protocol::Sender::Either:
      return true;
    case protocol::Sender::Host:
      return side == ChannelSide::Host;
    case protocol::Sender::Client:
      return side == ChannelSide::Client;
  }
  // Reached only for a sender value outside the listed enumerators, which may then send nothing.
  return false;
}

bool may_receive(protocol::Sender sender, ChannelSide side) {
  // Receiving is allowed exactly when the opposite side may send. For example, a Host sender on
  // the Client side checks may_send(Host, Host), which is true.
  return may_send(sender, side == ChannelSide::Host ? ChannelSide::Client : ChannelSide::Host);
}

MessageChannel::MessageChannel(std::shared_ptr<QuicConnection> conn, std::int64_t stream_id,
                               protocol::Channel kind, ChannelSide side,
                               const TransportTimings& timings)
    : state_(std::make_shared<State>(std::move(conn), stream_id, kind, side, timings)) {}

MessageChannel::PreparedFrame MessageChannel::prepare(const protocol::Message& message) const {
  if (protocol::for_message(message) != state_->kind) {
    return {failure(TransportError::WrongChannel), {}};
  }
  if (!may_send(protocol::sender_of(message), state_->side)) {
    return {failure(TransportError::WrongDirection), {}};
  }
  // Encoding is pure, so doing it before the send lock changes no outcome; a
  // wire error is still reported only once the lock is held.
  return {std::nullopt, protocol::encode_message(message)};
}

asio::awaitable<std::expected<void, TransportFailure>> MessageChannel::send(
    const protocol::Message& message) {
  // send_prepared is static and takes its own shared_ptr copy of the state, so the returned
  // coroutine does not depend on this object.
  return send_prepared(state_, prepare(message));
}

asio::awaitable<std::expected<void, TransportFailure>> MessageChannel::send(
    protocol::Message&& message) {
  PreparedFrame prepared = prepare(message);
  // The frame holds the bytes now; the message's own buffers go at once
  // instead of waiting out the write.
  { const protocol::Message released = std::move(message); }
  return send_prepared(state_, std::move(prepared));
}

asio::awaitable<std::expected<void, TransportFailure>> MessageChannel::send_prepared(
    std::shared_ptr<State> state, PreparedFrame prepared) {
  // Refusals return before the lock is taken and before any guard exists, so the connection stays
  // open.
  if (prepared.refused) co_return std::unexpected(*prepared.refused);
  AsyncMutex::Guard lock = co_await state->send_lock.lock();
  // If the lock comes back without ownership, nothing is written and the send reports
  // ConnectionLost.
  if (!lock.owns_lock()) co_return std::unexpected(failure(TransportError::ConnectionLost));
  if (!prepared.frame) co_return std::unexpected(wire_failure(prepared.frame.error()));

  // The guard is armed before the first byte is written. Any return before disarm, or destruction
  // of the suspended coroutine frame, closes the connection with code 1.
  CloseGuard guard(state->conn);
  const auto deadline = Clock::now() + state->timings.frame_io;
  const IoStatus status =
      co_await state->conn->write(state->stream_id, std::move(*prepared.frame), deadline);
  if (status != IoStatus::Ok) co_return std::unexpected(io_failure(status));
  guard.disarm();
  co_return std::expected<void, TransportFailure>{};
}

asio::awaitable<std::expected<protocol::Message, TransportFailure>> MessageChannel::receive() {
  // A local copy keeps State alive for the whole coroutine even if the channel object is
  // destroyed.
  const std::shared_ptr<State> state = state_;
  AsyncMutex::Guard lock = co_await state->receive_lock.lock();
  if (!lock.owns_lock()) co_return std::unexpected(failure(TransportError::ConnectionLost));

  // The first receive on a channel allocates just enough for a header; later frames grow the
  // buffer only when needed.
  if (state->frame_capacity < protocol::kFrameHeaderSize) {
    state->frame_buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(protocol::kFrameHeaderSize);
    state->frame_capacity = protocol::kFrameHeaderSize;
  }
  std::span<std::uint8_t> header(state->frame_buffer.get(), protocol::kFrameHeaderSize);
  // An idle channel waits here for as long as the connection lives.
  IoStatus status =
      co_await state->conn->read_exact(state->stream_id, header.first(1), std::nullopt);
  if (status == IoStatus::Cancelled) {
    // Nothing of a frame was consumed, so the stream is still whole.
    co_return std::unexpected(failure(TransportError::ConnectionLost));
  }
  // The guard is armed only once the first read has returned something other than Cancelled. A
  // failed first read therefore still closes the connection.
  CloseGuard guard(state->conn);
  if (status != IoStatus::Ok) co_return std::unexpected(failure(TransportError::ConnectionLost));

  // One deadline, started after the first byte, covers the rest of the header and the whole body.
  const auto deadline = Clock::now() + state->timings.frame_io;
  status = co_await state->conn->read_exact(state->stream_id, header.subspan(1), deadline);
  if (status != IoStatus::Ok) co_return std::unexpected(io_failure(status));
  const auto parsed = protocol::decode_header(header);
  if (!parsed) co_return std::unexpected(wire_failure(parsed.error()));
  if (protocol::for_type_code(parsed->type_code) != state->kind) {
    co_return std::unexpected(failure(TransportError::WrongChannel));
  }
  const auto sender = protocol::sender_of_type_code(parsed->type_code);
  if (!sender || !may_receive(*sender, state->side)) {
    co_return std::unexpected(failure(TransportError::WrongDirection));
  }
  // For example, a body_length of 100 needs kFrameHeaderSize + 100 bytes in total.
  const std::size_t frame_size = protocol::kFrameHeaderSize + parsed->body_length;
  if (state->frame_capacity < frame_size) {
    // Every byte is overwritten by the stream before it is read, so the new
    // buffer is not zero-filled.
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(frame_size);
    // The header span points into the old buffer, which is freed by the next assignment, so its
    // bytes are copied into the new one first.
    std::copy(header.begin(), header.end(), grown.get());
    state->frame_buffer = std::move(grown);
    state->frame_capacity = frame_size;
  }
  const std::span<std::uint8_t> frame(state->frame_buffer.get(), frame_size);
  status = co_await state->conn->read_exact(state->stream_id,
                                            frame.subspan(protocol::kFrameHeaderSize), deadline);
  if (status != IoStatus::Ok) co_return std::unexpected(io_failure(status));
  // The whole frame, header included, goes to the decoder.
  auto message = protocol::decode_message(frame);
  if (!message) co_return std::unexpected(wire_failure(message.error()));
  guard.disarm();
  co_return std::move(*message);
}

}  // namespace tw::transport
