#include "core/transport/quic_connection.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

#include "core/transport/fault_hook.h"
#include "core/transport/receive_buffer.h"

namespace tw::transport {
namespace {

// A LAN round trip is well below ngtcp2's default of 333 ms, which would pace
// the first flights needlessly.
constexpr ngtcp2_duration kInitialRtt = 50 * NGTCP2_MILLISECONDS;
constexpr std::size_t kMaxVecs = 16;
constexpr std::size_t kMaxBatchPackets = 64;
constexpr std::size_t kMaxBatchBytes = 65'000;

ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

ngtcp2_duration to_duration(std::chrono::milliseconds value) {
  return static_cast<ngtcp2_duration>(value.count()) * NGTCP2_MILLISECONDS;
}

// ngtcp2 calls the callbacks from C, through which nothing may unwind: a fault becomes the
// library's failure value, which closes the connection.
template <class Body>
int contained(Body&& body) noexcept {
  try {
    testing::run_fault_hook(testing::FaultSite::NgtcpCallback);
    return body();
  } catch (...) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
}

IoStatus from_wait(WaitResult result) {
  return result == WaitResult::Cancelled ? IoStatus::Cancelled : IoStatus::TimedOut;
}

std::vector<std::uint8_t> id_bytes(const ngtcp2_cid& id) { return {id.data, id.data + id.datalen}; }

PeerAddress peer_address(const ngtcp2_addr& addr) {
  PeerAddress address;
  address.length = std::min<socklen_t>(addr.addrlen, sizeof address.storage);
  std::memcpy(&address.storage, addr.addr, address.length);
  return address;
}

bool same_address(const PeerAddress& a, const PeerAddress& b) {
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

ngtcp2_settings make_settings(const ConnectionOptions& options) {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  settings.initial_rtt = kInitialRtt;
  // Receive windows stay at their fixed sizes: no auto-tuning.
  settings.max_window = 0;
  settings.max_stream_window = 0;
  // The host runs its own handshake deadline per accept.
  if (options.side == ConnectionSide::Server) settings.handshake_timeout = UINT64_MAX;
  return settings;
}

ngtcp2_transport_params make_params(const ConnectionOptions& options) {
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Larger datagrams would not fit a receive slot and would be dropped as truncated.
  params.max_udp_payload_size = kMaxReceivedDatagram;
  params.initial_max_stream_data_bidi_local = kStreamReceiveWindow;
  params.initial_max_stream_data_bidi_remote = kStreamReceiveWindow;
  params.initial_max_stream_data_uni = kStreamReceiveWindow;
  params.initial_max_data = kConnectionReceiveWindow;
  params.initial_max_streams_bidi = options.peer_bidi_streams;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = to_duration(options.timings.idle_timeout);
  params.max_datagram_frame_size = 0;  // no QUIC datagrams
  return params;
}

}  // namespace

struct QuicConnection::Stream {
  Stream(std::int64_t stream_id, const asio::any_io_executor& executor)
      : id(stream_id), sent(executor), received(executor), acked(executor) {}

  std::int64_t id;
  // Send half: bytes stay here until the peer acknowledges them, because
  // ngtcp2 retransmits from the application's memory.
  std::deque<std::vector<std::uint8_t>> send_chunks;
  std::uint64_t send_base = 0;  // stream offset of send_chunks.front()
  std::uint64_t write_offset = 0;
  std::uint64_t sent_offset = 0;
  bool fin_requested = false;
  bool fin_sent = false;
  // The last byte first left in the same frame as the FIN. ngtcp2 keeps the FIN on whichever
  // frame carries the last byte when it splits or merges retransmissions, so an acknowledgement
  // reaching the final size then covers the FIN too.
  bool fin_with_last_byte = false;
  bool fin_acked = false;
  std::uint64_t acked_offset = 0;  // every byte below it is acknowledged
  bool write_closed = false;
  std::uint64_t skip_round = 0;
  // Receive half: bounded by the stream's receive window, however the bytes were framed.
  ReceiveBuffer inbound{kStreamReceiveWindow};
  bool fin_received = false;
  bool reset_received = false;

  AsyncSignal sent;
  AsyncSignal received;
  AsyncSignal acked;
};

QuicConnection::QuicConnection(std::shared_ptr<UdpEndpoint> endpoint, const PeerAddress& remote,
                               const ConnectionOptions& options)
    : endpoint_(std::move(endpoint)),
      remote_(remote),
      options_(options),
      state_changed_(endpoint_->executor()),
      window_opened_(endpoint_->executor()),
      timer_(endpoint_->executor()) {
  conn_ref_.get_conn = &QuicConnection::conn_from_ref;
  conn_ref_.user_data = this;
  gnutls_rnd(GNUTLS_RND_RANDOM, reset_secret_.data(), reset_secret_.size());
}

QuicConnection::~QuicConnection() {
  if (conn_ && !closed_) close(0);
}

ngtcp2_conn* QuicConnection::conn_from_ref(ngtcp2_crypto_conn_ref* ref) noexcept {
  return static_cast<QuicConnection*>(ref->user_data)->conn_.get();
}

ngtcp2_callbacks QuicConnection::make_callbacks(ConnectionSide side) {
  ngtcp2_callbacks callbacks{};
  if (side == ConnectionSide::Server) {
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    callbacks.handshake_completed = &QuicConnection::on_handshake_completed;
  } else {
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    // A client counts the connection as up only when the host confirms it: its
    // own TLS handshake ends before the host has judged its certificate.
    callbacks.handshake_confirmed = &QuicConnection::on_handshake_confirmed;
  }
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.recv_stream_data = &QuicConnection::on_recv_stream_data;
  callbacks.stream_open = &QuicConnection::on_stream_open;
  callbacks.acked_stream_data_offset = &QuicConnection::on_acked;
  callbacks.stream_close = &QuicConnection::on_stream_close;
  callbacks.stream_reset = &QuicConnection::on_stream_reset;
  callbacks.stream_stop_sending = &QuicConnection::on_stop_sending;
  callbacks.extend_max_local_streams_bidi = &QuicConnection::on_extend_streams;
  callbacks.get_new_connection_id = &QuicConnection::on_new_connection_id;
  callbacks.remove_connection_id = &QuicConnection::on_remove_connection_id;
  callbacks.rand = &QuicConnection::on_rand;
  return callbacks;
}

std::expected<std::shared_ptr<QuicConnection>, int> QuicConnection::create_server(
    std::shared_ptr<UdpEndpoint> endpoint, const ngtcp2_pkt_hd& header, const PeerAddress& remote,
    const TlsSessionSetup& tls_setup, const ConnectionOptions& options) {
  std::shared_ptr<QuicConnection> conn(new QuicConnection(std::move(endpoint), remote, options));
  ngtcp2_cid scid{};
  scid.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);

  const ngtcp2_settings settings = make_settings(options);
  ngtcp2_transport_params params = make_params(options);
  params.original_dcid = header.dcid;
  params.stateless_reset_token_present = 1;
  if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token,
                                                   conn->reset_secret_.data(),
                                                   conn->reset_secret_.size(), &scid) != 0) {
    return std::unexpected(NGTCP2_ERR_INTERNAL);
  }
  const ngtcp2_callbacks callbacks = make_callbacks(ConnectionSide::Server);
  ngtcp2_path path{{const_cast<sockaddr*>(conn->endpoint_->local_address().get()),
                    conn->endpoint_->local_address().length},
                   {const_cast<sockaddr*>(remote.get()), remote.length},
                   nullptr};
  ngtcp2_conn* raw = nullptr;
  int rv = ngtcp2_conn_server_new(&raw, &header.scid, &scid, &path, header.version, &callbacks,
                                  &settings, &params, nullptr, conn.get());
  if (rv != 0) return std::unexpected(rv);
  conn->conn_.reset(raw);
  rv = conn->init_tls(tls_setup);
  if (rv != 0) return std::unexpected(rv);
  conn->register_id(scid);
  conn->register_id(header.dcid);
  return conn;
}

std::expected<std::shared_ptr<QuicConnection>, int> QuicConnection::create_client(
    std::shared_ptr<UdpEndpoint> endpoint, const PeerAddress& remote,
    const TlsSessionSetup& tls_setup, const ConnectionOptions& options) {
  std::shared_ptr<QuicConnection> conn(new QuicConnection(std::move(endpoint), remote, options));
  ngtcp2_cid scid{};
  ngtcp2_cid dcid{};
  scid.datalen = kConnectionIdLength;
  dcid.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);

  const ngtcp2_settings settings = make_settings(options);
  const ngtcp2_transport_params params = make_params(options);
  const ngtcp2_callbacks callbacks = make_callbacks(ConnectionSide::Client);
  ngtcp2_path path{{const_cast<sockaddr*>(conn->endpoint_->local_address().get()),
                    conn->endpoint_->local_address().length},
                   {const_cast<sockaddr*>(remote.get()), remote.length},
                   nullptr};
  ngtcp2_conn* raw = nullptr;
  int rv = ngtcp2_conn_client_new(&raw, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                  &settings, &params, nullptr, conn.get());
  if (rv != 0) return std::unexpected(rv);
  conn->conn_.reset(raw);
  rv = conn->init_tls(tls_setup);
  if (rv != 0) return std::unexpected(rv);
  conn->register_id(scid);
  conn->pump();
  return conn;
}

int QuicConnection::init_tls(const TlsSessionSetup& tls_setup) {
  const bool server = options_.side == ConnectionSide::Server;
  // No tickets: every connection performs a full handshake with client authentication.
  const unsigned flags =
      (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA;
  gnutls_session_t raw = nullptr;
  int rv = gnutls_init(&raw, flags);
  if (rv != 0) return rv;
  session_.reset(raw);
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
              : ngtcp2_crypto_gnutls_configure_client_session(raw);
  if (rv != 0) return GNUTLS_E_INTERNAL_ERROR;
  tls_owner_ = tls_setup.owner;
  rv = tls_setup.configure ? tls_setup.configure(raw) : GNUTLS_E_INVALID_REQUEST;
  if (rv != 0) return rv;
  gnutls_session_set_ptr(raw, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_.get(), raw);
  if (options_.keep_alive) {
    ngtcp2_conn_set_keep_alive_timeout(conn_.get(), to_duration(options_.timings.keep_alive));
  }
  return 0;
}

void QuicConnection::register_id(const ngtcp2_cid& id) {
  issued_ids_.push_back(id_bytes(id));
  endpoint_->add_connection_id(issued_ids_.back(), weak_from_this());
}

QuicConnection::Stream* QuicConnection::find_stream(std::int64_t stream_id) {
  auto found = streams_.find(stream_id);
  return found == streams_.end() ? nullptr : found->second.get();
}

QuicConnection::Stream& QuicConnection::add_stream(std::int64_t stream_id) {
  auto stream = std::make_unique<Stream>(stream_id, endpoint_->executor());
  Stream& added = *stream;
  streams_.emplace(stream_id, std::move(stream));
  stream_order_.push_back(&added);
  return added;
}

const ngtcp2_transport_params* QuicConnection::peer_transport_params() const {
  return ngtcp2_conn_get_remote_transport_params(conn_.get());
}

// ---- Operations ---------------------------------------------------------------

asio::awaitable<IoStatus> QuicConnection::wait_handshake(Clock::time_point deadline) {
  auto self = shared_from_this();
  while (!handshake_done_) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    const WaitResult result = co_await state_changed_.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  co_return closed_ ? IoStatus::ConnectionClosed : IoStatus::Ok;
}

std::expected<std::int64_t, IoStatus> QuicConnection::try_open_stream() {
  if (closed_) return std::unexpected(IoStatus::ConnectionClosed);
  std::int64_t stream_id = -1;
  const int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &stream_id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return std::unexpected(IoStatus::Refused);
  if (rv != 0) return std::unexpected(IoStatus::ConnectionClosed);
  add_stream(stream_id);
  return stream_id;
}

asio::awaitable<std::expected<std::int64_t, IoStatus>> QuicConnection::open_stream(
    std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  for (;;) {
    auto opened = try_open_stream();
    if (opened || opened.error() != IoStatus::Refused) co_return opened;
    const WaitResult result = co_await state_changed_.wait(deadline);
    if (result != WaitResult::Notified) co_return std::unexpected(from_wait(result));
  }
}

asio::awaitable<std::expected<std::int64_t, IoStatus>> QuicConnection::accept_stream(
    std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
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
  Stream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  // The send window bounds what waits for acknowledgement; beyond it the writer waits.
  while (unacked_bytes_ >= kSendWindow) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    const WaitResult result = co_await window_opened_.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  if (closed_) co_return IoStatus::ConnectionClosed;
  if (stream->write_closed || stream->fin_requested) co_return IoStatus::StreamEnded;
  if (!bytes.empty()) {
    stream->write_offset += bytes.size();
    unacked_bytes_ += bytes.size();
    stream->send_chunks.push_back(std::move(bytes));
  }
  const std::uint64_t target = stream->write_offset;
  pump();
  while (stream->sent_offset < target) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    if (stream->write_closed) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->sent.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  co_return closed_ ? IoStatus::ConnectionClosed : IoStatus::Ok;
}

asio::awaitable<IoStatus> QuicConnection::finish(std::int64_t stream_id,
                                                 std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  Stream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  stream->fin_requested = true;
  pump();
  while (!stream->fin_sent) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    if (stream->write_closed) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->sent.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
  co_return IoStatus::Ok;
}

asio::awaitable<IoStatus> QuicConnection::wait_acknowledged(
    std::int64_t stream_id, std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  Stream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  if (!stream->fin_requested) co_return IoStatus::Refused;
  for (;;) {
    // Checked first: a connection that closed after the peer acknowledged everything still
    // delivered the stream.
    if (stream->fin_acked && stream->acked_offset >= stream->write_offset) co_return IoStatus::Ok;
    if (closed_) co_return IoStatus::ConnectionClosed;
    if (stream->write_closed) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->acked.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
}

bool QuicConnection::peer_finished(std::int64_t stream_id) const {
  const auto it = streams_.find(stream_id);
  return it != streams_.end() && it->second->fin_received && !it->second->reset_received;
}

asio::awaitable<IoStatus> QuicConnection::read_exact(std::int64_t stream_id,
                                                     std::span<std::uint8_t> destination,
                                                     std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  Stream* stream = find_stream(stream_id);
  if (stream == nullptr) co_return IoStatus::StreamEnded;
  std::size_t filled = 0;
  for (;;) {
    if (closed_) co_return IoStatus::ConnectionClosed;
    const std::size_t consumed = stream->inbound.read(destination.subspan(filled));
    filled += consumed;
    if (consumed > 0) {
      // Credit goes back to the peer only for bytes the reader has taken: a
      // reader that stops reading stops the peer's writer.
      ngtcp2_conn_extend_max_stream_offset(conn_.get(), stream_id, consumed);
      ngtcp2_conn_extend_max_offset(conn_.get(), consumed);
      pump();
    }
    if (filled == destination.size()) co_return IoStatus::Ok;
    if (stream->reset_received || stream->fin_received) co_return IoStatus::StreamEnded;
    const WaitResult result = co_await stream->received.wait(deadline);
    if (result != WaitResult::Notified) co_return from_wait(result);
  }
}

void QuicConnection::close(std::uint64_t application_code) {
  if (closed_) return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_application_error(&error, application_code, nullptr, 0);
  send_close(error);
  mark_closed({CloseRecord::Cause::LocalClose, application_code});
}

asio::awaitable<bool> QuicConnection::wait_closed(std::optional<Clock::time_point> deadline) {
  auto self = shared_from_this();
  while (!closed_) {
    const WaitResult result = co_await state_changed_.wait(deadline);
    if (result != WaitResult::Notified) co_return false;
  }
  co_return true;
}

// ---- Packets in -----------------------------------------------------------------

void QuicConnection::on_datagram(std::span<const std::uint8_t> datagram,
                                 const PeerAddress& remote) {
  if (closed_) return;
  ngtcp2_path path{
      {const_cast<sockaddr*>(endpoint_->local_address().get()), endpoint_->local_address().length},
      {const_cast<sockaddr*>(remote.get()), remote.length},
      nullptr};
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &info, datagram.data(), datagram.size(),
                                      timestamp());
  if (rv == 0) return;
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
  if (rv == NGTCP2_ERR_DROP_CONN) {
    mark_closed({CloseRecord::Cause::ProtocolFailure, std::nullopt});
    return;
  }
  if (rv == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &error, ngtcp2_conn_get_tls_alert(conn_.get()), nullptr, 0);
    send_close(error);
    mark_closed({handshake_done_ ? CloseRecord::Cause::ProtocolFailure
                                 : CloseRecord::Cause::HandshakeFailure,
                 std::nullopt});
    return;
  }
  fail(rv);
}

void QuicConnection::after_receive() { pump(); }

int QuicConnection::migrate(std::shared_ptr<UdpEndpoint> endpoint) {
  if (closed_ || options_.side != ConnectionSide::Client) return NGTCP2_ERR_INVALID_STATE;
  const ngtcp2_path* current = ngtcp2_conn_get_path(conn_.get());
  const ngtcp2_path path{
      {const_cast<sockaddr*>(endpoint->local_address().get()), endpoint->local_address().length},
      current->remote,
      nullptr};
  const int rv = ngtcp2_conn_initiate_immediate_migration(conn_.get(), &path, timestamp());
  if (rv != 0) return rv;
  for (const auto& id : issued_ids_) endpoint->add_connection_id(id, weak_from_this());
  endpoint_ = std::move(endpoint);
  pump();
  return 0;
}

// ---- Packets out ----------------------------------------------------------------

QuicConnection::Stream* QuicConnection::next_writable_stream(std::uint64_t round) {
  const std::size_t count = stream_order_.size();
  if (count == 0) return nullptr;
  const bool connection_credit = ngtcp2_conn_get_max_data_left(conn_.get()) > 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = (round_robin_ + i) % count;
    Stream* stream = stream_order_[index];
    if (stream->skip_round == round || stream->write_closed) continue;
    const bool has_data = stream->sent_offset < stream->write_offset;
    const bool fin_due = stream->fin_requested && !stream->fin_sent && !has_data;
    if (!has_data && !fin_due) continue;
    if (has_data && (!connection_credit ||
                     ngtcp2_conn_get_max_stream_data_left(conn_.get(), stream->id) == 0)) {
      continue;
    }
    // Channels take turns packet by packet, so a large video frame never holds
    // up the input stream.
    round_robin_ = (index + 1) % count;
    return stream;
  }
  return nullptr;
}

void QuicConnection::pump() {
  if (closed_ || send_blocked_ || !conn_) return;
  const ngtcp2_tstamp now = timestamp();
  const std::size_t max_packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  const std::size_t max_batch =
      std::max<std::size_t>(1, std::min(kMaxBatchPackets, kMaxBatchBytes / max_packet));
  const std::size_t quantum_packets =
      std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_.get()) / max_packet);
  tx_buffer_.resize(max_packet * max_batch);
  const std::uint64_t round = ++pump_round_;

  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  std::size_t batch_bytes = 0;
  std::size_t batch_count = 0;
  std::size_t segment = 0;
  // Packets go where ngtcp2 says: after the peer's address changed (a NAT rebinding, a
  // migration) that is the new path, and probes may go to either.
  PeerAddress batch_remote;
  std::size_t total_packets = 0;
  bool stop = false;

  while (!stop && total_packets < quantum_packets) {
    Stream* stream = next_writable_stream(round);
    std::array<ngtcp2_vec, kMaxVecs> vecs{};
    std::size_t vec_count = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::int64_t stream_id = -1;
    if (stream != nullptr) {
      stream_id = stream->id;
      std::uint64_t chunk_start = stream->send_base;
      std::size_t budget =
          options_.max_stream_frame_bytes == 0 ? SIZE_MAX : options_.max_stream_frame_bytes;
      for (auto& chunk : stream->send_chunks) {
        const std::uint64_t chunk_end = chunk_start + chunk.size();
        if (chunk_end > stream->sent_offset) {
          const std::size_t skip =
              static_cast<std::size_t>(std::max(stream->sent_offset, chunk_start) - chunk_start);
          const std::size_t take = std::min(chunk.size() - skip, budget);
          vecs[vec_count++] = {chunk.data() + skip, take};
          budget -= take;
          if (vec_count == kMaxVecs || budget == 0) break;
        }
        chunk_start = chunk_end;
      }
      std::uint64_t offered = 0;
      for (std::size_t i = 0; i < vec_count; ++i) offered += vecs[i].len;
      // The FIN goes only with a frame that reaches the end of the written bytes.
      if (stream->fin_requested && stream->sent_offset + offered == stream->write_offset) {
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      }
    }
    ngtcp2_ssize accepted = -1;
    std::uint8_t* dest = tx_buffer_.data() + batch_bytes;
    const ngtcp2_ssize written =
        ngtcp2_conn_writev_stream(conn_.get(), &storage.path, &info, dest, max_packet, &accepted,
                                  flags, stream_id, vecs.data(), vec_count, now);
    if (stream != nullptr && accepted >= 0) {
      stream->sent_offset += static_cast<std::uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 &&
          stream->sent_offset == stream->write_offset && !stream->fin_sent) {
        stream->fin_sent = true;
        stream->fin_with_last_byte = accepted > 0;
      }
      if (stream->sent_offset == stream->write_offset) stream->sent.notify_all();
    }
    if (written < 0) {
      if (written == NGTCP2_ERR_WRITE_MORE) continue;
      if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        stream->skip_round = round;
        continue;
      }
      if (written == NGTCP2_ERR_STREAM_SHUT_WR) {
        stream->write_closed = true;
        stream->sent.notify_all();
        stream->acked.notify_all();
        continue;
      }
      fail(static_cast<int>(written));
      return;
    }
    if (written == 0) break;
    const auto size = static_cast<std::size_t>(written);
    ++total_packets;
    const PeerAddress packet_remote = peer_address(storage.path.remote);
    if (batch_count > 0 && (size > segment || !same_address(packet_remote, batch_remote))) {
      // A larger packet cannot follow a shorter one in a segmented send, and one send has one
      // destination.
      if (!flush_batch({tx_buffer_.data(), batch_bytes}, segment, batch_remote)) stop = true;
      std::memmove(tx_buffer_.data(), dest, size);
      batch_bytes = 0;
      batch_count = 0;
      dest = tx_buffer_.data();
    }
    if (batch_count == 0) {
      segment = size;
      batch_remote = packet_remote;
    }
    batch_bytes += size;
    ++batch_count;
    if (size < segment || batch_count == max_batch || stop) {
      if (!flush_batch({tx_buffer_.data(), batch_bytes}, segment, batch_remote)) stop = true;
      batch_bytes = 0;
      batch_count = 0;
    }
  }
  if (batch_count > 0) flush_batch({tx_buffer_.data(), batch_bytes}, segment, batch_remote);
  ngtcp2_conn_update_pkt_tx_time(conn_.get(), now);
  rearm_timer();
}

bool QuicConnection::flush_batch(std::span<const std::uint8_t> bytes, std::size_t segment_size,
                                 const PeerAddress& remote) {
  if (!send_blocked_) {
    const UdpEndpoint::SendResult result = endpoint_->send(remote, bytes, segment_size);
    // A datagram the socket refuses for good is lost; QUIC recovery sends its
    // contents again or the idle timeout ends the connection.
    if (result != UdpEndpoint::SendResult::WouldBlock) return true;
    send_blocked_ = true;
    endpoint_->wait_writable([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->on_writable();
    });
  }
  blocked_tx_.push_back(
      {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), segment_size, remote});
  return false;
}

void QuicConnection::on_writable() {
  while (!blocked_tx_.empty()) {
    const BlockedBatch& batch = blocked_tx_.front();
    if (endpoint_->send(batch.remote, batch.bytes, batch.segment_size) ==
        UdpEndpoint::SendResult::WouldBlock) {
      endpoint_->wait_writable([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->on_writable();
      });
      return;
    }
    blocked_tx_.pop_front();
  }
  send_blocked_ = false;
  pump();
}

void QuicConnection::send_close(const ngtcp2_connection_close_error& error) {
  if (!conn_ || ngtcp2_conn_is_in_closing_period(conn_.get()) ||
      ngtcp2_conn_is_in_draining_period(conn_.get())) {
    return;
  }
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> packet{};
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
      conn_.get(), &storage.path, &info, packet.data(), packet.size(), &error, timestamp());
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
  closed_ = record;
  timer_.cancel();
  // Late packets of this connection must not open a new one.
  const auto drain = std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_.get()));
  endpoint_->retire_connection_ids(
      issued_ids_, Clock::now() + std::max<Clock::duration>(drain, std::chrono::seconds(1)));
  state_changed_.notify_all();
  window_opened_.notify_all();
  for (Stream* stream : stream_order_) {
    stream->sent.notify_all();
    stream->received.notify_all();
    stream->acked.notify_all();
  }
}

// ---- Timer ----------------------------------------------------------------------

void QuicConnection::rearm_timer() {
  if (closed_) return;
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
  // Re-arming at packet rate is costly; a later deadline is found when the
  // earlier one fires.
  if (expiry >= armed_expiry_) return;
  armed_expiry_ = expiry;
  timer_.expires_at(Clock::time_point(std::chrono::nanoseconds(expiry)));
  timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void QuicConnection::on_timer() {
  armed_expiry_ = UINT64_MAX;
  if (closed_) return;
  const ngtcp2_tstamp now = timestamp();
  if (now < ngtcp2_conn_get_expiry(conn_.get())) {
    rearm_timer();
    return;
  }
  const int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    mark_closed({CloseRecord::Cause::IdleTimeout, std::nullopt});
    return;
  }
  if (rv != 0) {
    fail(rv);
    return;
  }
  pump();
}

// ---- ngtcp2 callbacks -------------------------------------------------------------

int QuicConnection::on_handshake_completed(ngtcp2_conn*, void* user) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    self->handshake_done_ = true;
    self->state_changed_.notify_all();
    return 0;
  });
}

int QuicConnection::on_handshake_confirmed(ngtcp2_conn*, void* user) noexcept {
  return contained([&] { return on_handshake_completed(nullptr, user); });
}

int QuicConnection::on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                                        std::uint64_t, const std::uint8_t* data, std::size_t length,
                                        void* user, void*) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    Stream* stream = self->find_stream(stream_id);
    if (stream == nullptr) stream = &self->add_stream(stream_id);
    // More than the window allows means the peer broke flow control.
    if (!stream->inbound.append({data, length})) return NGTCP2_ERR_CALLBACK_FAILURE;
    if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) stream->fin_received = true;
    stream->received.notify_all();
    return 0;
  });
}

int QuicConnection::on_stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    if (self->find_stream(stream_id) == nullptr) self->add_stream(stream_id);
    self->peer_opened_.push_back(stream_id);
    self->state_changed_.notify_all();
    return 0;
  });
}

int QuicConnection::on_acked(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                             std::uint64_t length, void* user, void*) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    Stream* stream = self->find_stream(stream_id);
    if (stream == nullptr) return 0;
    const std::uint64_t acked = offset + length;
    stream->acked_offset = std::max(stream->acked_offset, acked);
    // ngtcp2 reports an acknowledgement without new data only for a frame carrying the FIN.
    if (stream->fin_sent &&
        (length == 0 || (stream->fin_with_last_byte && acked >= stream->write_offset))) {
      stream->fin_acked = true;
    }
    stream->acked.notify_all();
    while (!stream->send_chunks.empty() &&
           stream->send_base + stream->send_chunks.front().size() <= acked) {
      stream->send_base += stream->send_chunks.front().size();
      stream->send_chunks.pop_front();
    }
    self->unacked_bytes_ -= std::min(self->unacked_bytes_, length);
    self->window_opened_.notify_all();
    return 0;
  });
}

int QuicConnection::on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t stream_id,
                                    std::uint64_t, void* user, void*) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    Stream* stream = self->find_stream(stream_id);
    if (stream == nullptr) return 0;
    stream->write_closed = true;
    if (!stream->fin_received) stream->reset_received = true;
    stream->sent.notify_all();
    stream->received.notify_all();
    stream->acked.notify_all();
    return 0;
  });
}

int QuicConnection::on_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t,
                                    std::uint64_t, void* user, void*) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    Stream* stream = self->find_stream(stream_id);
    if (stream == nullptr) return 0;
    stream->reset_received = true;
    stream->received.notify_all();
    return 0;
  });
}

int QuicConnection::on_stop_sending(ngtcp2_conn* conn, std::int64_t stream_id,
                                    std::uint64_t app_error_code, void* user, void*) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    Stream* stream = self->find_stream(stream_id);
    if (stream == nullptr) return 0;
    ngtcp2_conn_shutdown_stream_write(conn, stream_id, app_error_code);
    stream->write_closed = true;
    stream->sent.notify_all();
    stream->acked.notify_all();
    return 0;
  });
}

int QuicConnection::on_extend_streams(ngtcp2_conn*, std::uint64_t, void* user) noexcept {
  return contained([&] {
    static_cast<QuicConnection*>(user)->state_changed_.notify_all();
    return 0;
  });
}

int QuicConnection::on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                         std::size_t length, void* user) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    cid->datalen = length;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, length) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    if (ngtcp2_crypto_generate_stateless_reset_token(token, self->reset_secret_.data(),
                                                     self->reset_secret_.size(), cid) != 0) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    self->register_id(*cid);
    return 0;
  });
}

int QuicConnection::on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid,
                                            void* user) noexcept {
  return contained([&] {
    auto* self = static_cast<QuicConnection*>(user);
    const auto bytes = id_bytes(*cid);
    self->endpoint_->remove_connection_id(bytes);
    std::erase(self->issued_ids_, bytes);
    return 0;
  });
}

void QuicConnection::on_rand(std::uint8_t* dest, std::size_t length,
                             const ngtcp2_rand_ctx*) noexcept {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

}  // namespace tw::transport
