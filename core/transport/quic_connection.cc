/*
 * Runs a QuicConnection's awaitable operations, its inbound packet path, its outbound sending and
 * its ngtcp2 timer. Callers await handshake, stream, write, read and close operations; each waits
 * on an AsyncSignal in a loop and rechecks closed_ after every wake. Datagrams go from the
 * endpoint into ngtcp2 through on_datagram. Output leaves through pump, which hands stream_order_
 * to the sender and then rearms the timer. Every path that ends the connection goes through
 * mark_closed, which sets closed_ once, retires the connection ids and wakes every waiter.
 */
#include "core/transport/quic_connection.h"

#include <algorithm>

#include "core/transport/quic_stream.h"
#include "core/transport/quic_values.h"

namespace tw::transport {
namespace {

// Callers use this only after a wait did not return Notified, so any result other than Cancelled
// counts as a timeout.
IoStatus from_wait(WaitResult result) {
  return result == WaitResult::Cancelled ? IoStatus::Cancelled : IoStatus::TimedOut;
}

}  // namespace

// ---- Operations ---------------------------------------------------------------

asio::awaitable<IoStatus> QuicConnection::wait_handshake(Clock::time_point deadline) {
  // The strong reference keeps the connection alive while the coroutine is suspended.
  auto self = shared_from_this();
  while (!handshake_done_) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    const WaitResult result = co_await state_changed_.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  // A close can land in the same wake that finished the handshake, so closed_ is checked again
  // here.
  co_return closed_ ? IoStatus::ConnectionClosed : IoStatus::Ok;
}

std::expected<std::int64_t, IoStatus> QuicConnection::try_open_stream() {
  if (closed_) return std::unexpected(IoStatus::ConnectionClosed);
  std::int64_t stream_id = -1;
  const int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &stream_id, nullptr);
  // The peer's bidirectional stream limit is used up; open_stream takes Refused as "wait for more
  // credit". Any other ngtcp2 error is reported as a closed connection.
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return std::unexpected(IoStatus::Refused);
  if (rv != 0) return std::unexpected(IoStatus::ConnectionClosed);
  // Registers the stream in streams_ and stream_order_, so the sender gives it turns from now on.
  add_stream(stream_id);
  return stream_id;
}

asio::awaitable<std::expected<std::int64_t, IoStatus>> QuicConnection::open_stream(
    std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  for (;;) {
    auto opened = try_open_stream();
    // Returns on success or on any error other than Refused; Refused waits for state_changed_,
    // which also fires on new stream credit, and then tries again.
    if (opened || opened.error() != IoStatus::Refused) co_return opened;
    const WaitResult result = co_await state_changed_.wait(deadline);
    if (result != WaitResult::Notified) co_return std::unexpected(from_wait(result));
  }
}

asio::awaitable<std::expected<std::int64_t, IoStatus>> QuicConnection::accept_stream(
    std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  // Stream ids already queued are still handed out after a close, because closed_ is checked only
  // while the queue is empty.
  while (peer_opened_.empty()) {
    if (closed_) co_return std::unexpected(IoStatus::ConnectionClosed);
    const WaitResult result = co_await state_changed_.wait(deadline);
    if (result != WaitResult::Notified) co_return std::unexpected(from_wait(result));
  }
  const std::int64_t stream_id = peer_opened_.front();
  peer_opened_.pop_front();
  co_return stream_id;
}

asio::awaitable<IoStatus> QuicConnection::write(std::int64_t stream_id,
                                                std::vector<std::uint8_t> bytes,
                                                std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  // Streams stay in streams_ as long as the connection, so the pointer outlives every wait.
  QuicStream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  // The send window bounds what waits for acknowledgement; beyond it the writer waits.
  while (unacked_bytes_ >= kSendWindow) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    const WaitResult result = co_await window_opened_.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  if (closed_) co_return IoStatus::ConnectionClosed;
  if (!stream->accepts_writes()) co_return IoStatus::StreamEnded;
  // Acknowledgements take this count back down and fire window_opened_, which is what wakes
  // writers blocked above.
  unacked_bytes_ += bytes.size();
  // target is the stream offset that ends these bytes. The write completes once they are packed
  // into packets, not once they are acknowledged.
  const std::uint64_t target = stream->queue(std::move(bytes));
  pump();
  while (!stream->sent_through(target)) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    // The send half can be closed while bytes are still queued, for example by the peer stopping
    // its reading.
    if (stream->write_closed()) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->sent_signal().wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  co_return closed_ ? IoStatus::ConnectionClosed : IoStatus::Ok;
}

asio::awaitable<IoStatus> QuicConnection::finish(std::int64_t stream_id,
                                                 std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  QuicStream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  // The FIN goes after every byte queued so far; the pump tries to send it at once.
  stream->request_fin();
  pump();
  while (!stream->fin_sent()) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    if (stream->write_closed()) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->sent_signal().wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  co_return IoStatus::Ok;
}

asio::awaitable<IoStatus> QuicConnection::wait_acknowledged(
    std::int64_t stream_id, std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  QuicStream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  // Delivery is defined only up to a FIN, so a stream still open for writing cannot be waited on
  // here.
  if (!stream->fin_requested()) co_return IoStatus::Refused;
  for (;;) {
    // Checked first: a connection that closed after the peer acknowledged everything still
    // delivered the stream.
    if (stream->delivered()) co_return IoStatus::Ok;
    if (closed_) co_return IoStatus::ConnectionClosed;
    if (stream->write_closed()) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->acked_signal().wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
}

bool QuicConnection::peer_finished(std::int64_t stream_id) const {
  const auto it = streams_.find(stream_id);
  // An unknown stream id gives false.
  return it != streams_.end() && it->second->peer_finished();
}

asio::awaitable<IoStatus> QuicConnection::read_exact(std::int64_t stream_id,
                                                     std::span<std::uint8_t> destination,
                                                     std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  QuicStream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  // filled carries over across wakes. On an error the bytes read so far stay in destination, but
  // no count is returned.
  std::size_t filled = 0;
  for (;;) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    // With an empty destination this reads nothing, filled equals size, and the call returns Ok at
    // once.
    const std::size_t consumed = stream->read(destination.subspan(filled));
    filled += consumed;
    if (consumed > 0) {
      // Credit goes back to the peer only for bytes the reader has taken: a
      // reader that stops reading stops the peer's writer.
      ngtcp2_conn_extend_max_stream_offset(conn_.get(), stream_id, consumed);
      // Both windows grow by the same amount. Reading 100 bytes gives the peer 100 more bytes of
      // stream credit and 100 more of connection credit; pump sends the updates.
      ngtcp2_conn_extend_max_offset(conn_.get(), consumed);
      pump();
    }
    if (filled == destination.size()) co_return IoStatus::Ok;
    // Checked after the read, so buffered bytes that came before the end are still delivered.
    if (stream->input_ended()) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->received_signal().wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
}

void QuicConnection::close(std::uint64_t application_code) {
  if (closed_) return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_application_error(&error, application_code, nullptr, 0);
  // The CONNECTION_CLOSE must go out before mark_closed sets closed_, because after that pump does
  // nothing.
  send_close(error);
  mark_closed({CloseRecord::Cause::LocalClose, application_code});
}

asio::awaitable<bool> QuicConnection::wait_closed(std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  while (!closed_) {
    const WaitResult result = co_await state_changed_.wait(deadline);
    // A timeout and a cancellation both return false.
    if (result != WaitResult::Notified) co_return false;
  }
  co_return true;
}

// ---- Packets in -----------------------------------------------------------------

void QuicConnection::on_datagram(std::span<const std::uint8_t> datagram,
                                 const PeerAddress& remote) {
  if (closed_) return;
  // Uses the current endpoint's address, which migrate can change.
  const ngtcp2_path path = quic_path(endpoint_->local_address(), remote);
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &info, datagram.data(), datagram.size(),
                                      quic_timestamp());
  // A successful read sends nothing here; after_receive pumps once the endpoint has passed on its
  // datagrams.
  if (rv == 0) return;
  // The peer sent CONNECTION_CLOSE. Nothing is sent back, and only an application-type error code
  // is recorded.
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error error;
    ngtcp2_conn_get_connection_close_error(conn_.get(), &error);
    CloseRecord record{
        handshake_done_ ? CloseRecord::Cause::PeerClose : CloseRecord::Cause::HandshakeFailure,
        std::nullopt};
    if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
      record.application_code = error.error_code;
    }
    mark_closed(record);
    return;
  }
  // ngtcp2 asks that the connection be dropped silently, so no close packet is sent.
  if (rv == NGTCP2_ERR_DROP_CONN) {
    mark_closed({CloseRecord::Cause::ProtocolFailure, std::nullopt});
    return;
  }
  if (rv == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    // The TLS alert travels to the peer as a transport error.
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &error, ngtcp2_conn_get_tls_alert(conn_.get()), nullptr, 0);
    send_close(error);
    mark_closed({handshake_done_ ? CloseRecord::Cause::ProtocolFailure
                                 : CloseRecord::Cause::HandshakeFailure,
                 std::nullopt});
    return;
  }
  // Any other read error closes the connection with a transport error derived from the ngtcp2
  // code.
  fail(rv);
}

void QuicConnection::after_receive() { pump(); }

int QuicConnection::migrate(std::shared_ptr<UdpEndpoint> endpoint) {
  // Only an open client connection can move; a server returns NGTCP2_ERR_INVALID_STATE.
  if (closed_ || options_.side != ConnectionSide::Client) return NGTCP2_ERR_INVALID_STATE;
  const PeerAddress remote = peer_address(ngtcp2_conn_get_path(conn_.get())->remote);
  const ngtcp2_path path = quic_path(endpoint->local_address(), remote);
  const int rv = ngtcp2_conn_initiate_immediate_migration(conn_.get(), &path, quic_timestamp());
  // On failure the connection stays on its old endpoint.
  if (rv != 0) return rv;
  // The new socket must route packets for every id this side issued before it becomes the active
  // endpoint.
  for (const auto& id : issued_ids_) endpoint->add_connection_id(id, weak_from_this());
  endpoint_ = std::move(endpoint);
  pump();
  return 0;
}

// ---- Packets out ----------------------------------------------------------------

void QuicConnection::pump() {
  // No-op before conn_ exists, after a close, or while the socket cannot take more packets.
  if (closed_ || sender_.blocked() || !conn_) return;
  const int rv = sender_.pump(conn_.get(), stream_order_, *endpoint_);
  if (rv != 0) {
    fail(rv);
    return;
  }
  // Sending stopped because the socket was full; sending resumes from on_writable.
  if (sender_.blocked()) wait_writable();
  // Sending changes ngtcp2's next deadline, so the timer is checked after each successful pump.
  rearm_timer();
}

void QuicConnection::wait_writable() {
  endpoint_->wait_writable([weak = weak_from_this()] {
    // The weak pointer keeps a pending callback from keeping the connection alive.
    if (auto self = weak.lock()) self->on_writable();
  });
}

void QuicConnection::on_writable() {
  // false means the socket is still full, so this waits again.
  if (!sender_.resume(*endpoint_)) {
    wait_writable();
    return;
  }
  pump();
}

void QuicConnection::send_close(const ngtcp2_connection_close_error& error) {
  // In the closing or draining period a close is not written again.
  if (!conn_ || ngtcp2_conn_is_in_closing_period(conn_.get()) ||
      ngtcp2_conn_is_in_draining_period(conn_.get())) {
    return;
  }
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> packet{};
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  // ngtcp2 fills storage with the path the close packet takes. A result of 0 or below sends
  // nothing.
  const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
      conn_.get(), &storage.path, &info, packet.data(), packet.size(), &error, quic_timestamp());
  if (written > 0) {
    endpoint_->send(peer_address(storage.path.remote),
                    {packet.data(), static_cast<std::size_t>(written)},
                    static_cast<std::size_t>(written));
  }
}

void QuicConnection::fail(int liberr) {
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
  send_close(error);
  mark_closed(
      {handshake_done_ ? CloseRecord::Cause::ProtocolFailure : CloseRecord::Cause::HandshakeFailure,
       std::nullopt});
}

void QuicConnection::mark_closed(CloseRecord record) {
  if (closed_) return;
  // Only the first record is kept; later causes are ignored.
  closed_ = record;
  timer_.cancel();
  // Late packets of this connection must not open a new one.
  const auto drain = std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_.get()));
  endpoint_->retire_connection_ids(
      issued_ids_, Clock::now() + std::max<Clock::duration>(drain, std::chrono::seconds(1)));
  state_changed_.notify_all();
  window_opened_.notify_all();
  for (QuicStream* stream : stream_order_) stream->wake_all();
}

// ---- Timer ----------------------------------------------------------------------

void QuicConnection::rearm_timer() {
  // armed_expiry_ is the earliest deadline with a wait pending, and UINT64_MAX when none is armed.
  if (closed_) return;
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
  // Re-arming at packet rate is costly; a later deadline is found when the
  // earlier one fires.
  if (expiry >= armed_expiry_) return;
  // Example: with a wait armed for t=100, a new expiry of 150 is skipped here. When 100 fires,
  // on_timer clears armed_expiry_ and arms 150.
  armed_expiry_ = expiry;
  // ngtcp2's expiry is taken as nanoseconds since Clock's epoch.
  timer_.expires_at(Clock::time_point(std::chrono::nanoseconds(expiry)));
  timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    // Calling expires_at again cancels the pending wait, which then completes with an error and is
    // ignored here.
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void QuicConnection::on_timer() {
  // Cleared first, so the rearm below accepts any expiry.
  armed_expiry_ = UINT64_MAX;
  if (closed_) return;
  const ngtcp2_tstamp now = quic_timestamp();
  // The deadline moved later after this wait was armed; this waits for the new one instead of
  // handling expiry early.
  if (now < ngtcp2_conn_get_expiry(conn_.get())) {
    rearm_timer();
    return;
  }
  const int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
  // An idle timeout ends the connection without sending a close packet.
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    mark_closed({CloseRecord::Cause::IdleTimeout, std::nullopt});
    return;
  }
  if (rv != 0) {
    fail(rv);
    return;
  }
  // Sends whatever the expiry produced and arms the next deadline.
  pump();
}

}  // namespace tw::transport
