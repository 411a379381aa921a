// One QUIC connection on ngtcp2, server or client side, with its streams.
//
// Everything here runs on the single thread of the runtime that owns the
// connection's endpoint; other threads reach a connection only by posting to
// that runtime.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/security/gnutls_handles.h"
#include "core/transport/async_signal.h"
#include "core/transport/quic_sender.h"
#include "core/transport/tls_session_setup.h"
#include "core/transport/transport_timings.h"
#include "core/transport/udp_endpoint.h"

namespace tw::transport {

// Outcome of a stream or connection operation.
enum class IoStatus {
  Ok,
  ConnectionClosed,  // the connection has closed, for any reason
  StreamEnded,       // the peer finished or reset the stream, or stopped reading it
  TimedOut,
  Cancelled,  // the waiting coroutine was cancelled by its caller
  Refused,    // the peer's limits refuse the operation
};

enum class ConnectionSide { Server, Client };

// Why a connection ended.
struct CloseRecord {
  enum class Cause { LocalClose, PeerClose, IdleTimeout, HandshakeFailure, ProtocolFailure };
  Cause cause = Cause::LocalClose;
  // The application error code of a CONNECTION_CLOSE, sent or received.
  std::optional<std::uint64_t> application_code;
};

struct ConnectionOptions {
  ConnectionSide side = ConnectionSide::Server;
  TransportTimings timings;
  // How many bidirectional streams the peer may open.
  std::uint64_t peer_bidi_streams = 0;
  bool keep_alive = true;
  // Largest STREAM frame payload this side sends; 0 leaves it to QUIC. Tests set it to send a
  // stream as many tiny frames.
  std::size_t max_stream_frame_bytes = 0;
};

class QuicStream;

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
 public:
  // A server connection for a client's first Initial packet (already accepted
  // by ngtcp2_accept into `header`). The datagram itself is fed by the caller.
  // `original_dcid` is set when `header` carries a Retry token this endpoint issued and
  // verified: the connection id of the client's very first Initial, taken from the token.
  static std::expected<std::shared_ptr<QuicConnection>, int> create_server(
      std::shared_ptr<UdpEndpoint> endpoint, const ngtcp2_pkt_hd& header, const PeerAddress& remote,
      const TlsSessionSetup& tls_setup, const ConnectionOptions& options,
      const ngtcp2_cid* original_dcid = nullptr);
  // A client connection to `remote`; the first flight leaves at once.
  static std::expected<std::shared_ptr<QuicConnection>, int> create_client(
      std::shared_ptr<UdpEndpoint> endpoint, const PeerAddress& remote,
      const TlsSessionSetup& tls_setup, const ConnectionOptions& options);
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // Completes once the handshake is done (server) or confirmed by the host's
  // HANDSHAKE_DONE (client): Ok, ConnectionClosed, TimedOut or Cancelled.
  asio::awaitable<IoStatus> wait_handshake(Clock::time_point deadline);
  [[nodiscard]] bool handshake_completed() const { return handshake_done_; }

  // Opens a local bidirectional stream, waiting for the peer's stream credit.
  asio::awaitable<std::expected<std::int64_t, IoStatus>> open_stream(
      std::optional<Clock::time_point> deadline);
  // Opens a local stream only if the peer's limits allow it right now.
  std::expected<std::int64_t, IoStatus> try_open_stream();
  // The next stream the peer opened, in opening order.
  asio::awaitable<std::expected<std::int64_t, IoStatus>> accept_stream(
      std::optional<Clock::time_point> deadline);

  // Hands `bytes` to the stream; completes once QUIC has taken every byte into
  // its packets, so a full flow-control window suspends the writer.
  asio::awaitable<IoStatus> write(std::int64_t stream_id, std::vector<std::uint8_t> bytes,
                                  std::optional<Clock::time_point> deadline);
  // Ends the send half of the stream after the bytes already written.
  asio::awaitable<IoStatus> finish(std::int64_t stream_id,
                                   std::optional<Clock::time_point> deadline);
  // Completes once the peer has acknowledged every byte written to the stream and its FIN (Ok),
  // so a close that follows cannot overtake them. Call after finish(): without a FIN requested
  // it returns Refused. StreamEnded if the send half was reset or stopped by the peer first.
  asio::awaitable<IoStatus> wait_acknowledged(std::int64_t stream_id,
                                              std::optional<Clock::time_point> deadline);
  // Whether the peer ended its send half of the stream with a FIN (not a reset).
  [[nodiscard]] bool peer_finished(std::int64_t stream_id) const;
  // Fills `destination` completely from the stream.
  asio::awaitable<IoStatus> read_exact(std::int64_t stream_id, std::span<std::uint8_t> destination,
                                       std::optional<Clock::time_point> deadline);

  // Closes with an application error code and an empty reason. Idempotent.
  void close(std::uint64_t application_code);
  // Completes once the connection has closed (true) or the deadline passed (false).
  asio::awaitable<bool> wait_closed(std::optional<Clock::time_point> deadline = std::nullopt);
  [[nodiscard]] bool is_closed() const { return closed_.has_value(); }
  [[nodiscard]] const std::optional<CloseRecord>& close_record() const { return closed_; }
  [[nodiscard]] const ngtcp2_transport_params* peer_transport_params() const;
  // The connection's TLS session, for peer certificates and exporters; lives as long as the
  // connection.
  [[nodiscard]] gnutls_session_t tls_session() const { return session_.get(); }
  [[nodiscard]] asio::any_io_executor executor() { return endpoint_->executor(); }
  [[nodiscard]] const std::shared_ptr<UdpEndpoint>& endpoint() const { return endpoint_; }

  // Endpoint side.
  void on_datagram(std::span<const std::uint8_t> datagram, const PeerAddress& remote);
  void after_receive();

  // Client side: moves the connection to `endpoint`, a socket on another local address, at
  // once, as a network change would; the endpoint's receive loop must be started. 0 or an
  // ngtcp2 error code.
  int migrate(std::shared_ptr<UdpEndpoint> endpoint);

 private:
  // The ngtcp2 callbacks, which turn each event into one of the handlers below.
  struct Callbacks;
  struct ConnDeleter {
    void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
  };

  QuicConnection(std::shared_ptr<UdpEndpoint> endpoint, const PeerAddress& remote,
                 const ConnectionOptions& options);
  int init_tls(const TlsSessionSetup& tls_setup);
  void register_id(const ngtcp2_cid& id);
  QuicStream* find_stream(std::int64_t stream_id);
  QuicStream& add_stream(std::int64_t stream_id);

  void pump();
  void wait_writable();
  void on_writable();
  void rearm_timer();
  void on_timer();
  void fail(int liberr);
  void mark_closed(CloseRecord record);
  void send_close(const ngtcp2_connection_close_error& error);

  // Handlers of the ngtcp2 events; false or an ngtcp2 error where the event breaks QUIC.
  void handshake_finished();
  [[nodiscard]] bool stream_data(std::int64_t stream_id, std::span<const std::uint8_t> bytes,
                                 bool fin);
  void peer_opened(std::int64_t stream_id);
  void stream_acked(std::int64_t stream_id, std::uint64_t offset, std::uint64_t length);
  void stream_closed(std::int64_t stream_id);
  void stream_reset(std::int64_t stream_id);
  void stop_sending(std::int64_t stream_id, std::uint64_t app_error_code);
  void streams_extended();
  [[nodiscard]] int issue_id(ngtcp2_cid& cid, std::uint8_t* token, std::size_t length);
  void retire_id(const ngtcp2_cid& cid);

  std::shared_ptr<UdpEndpoint> endpoint_;
  PeerAddress remote_;
  ConnectionOptions options_;
  ngtcp2_crypto_conn_ref conn_ref_{};
  std::shared_ptr<const void> tls_owner_;  // outlives session_
  security::SessionHandle session_;
  std::unique_ptr<ngtcp2_conn, ConnDeleter> conn_;
  std::vector<std::vector<std::uint8_t>> issued_ids_;
  std::array<std::uint8_t, 32> reset_secret_{};

  std::map<std::int64_t, std::unique_ptr<QuicStream>> streams_;
  std::vector<QuicStream*> stream_order_;  // opening order, for the sender's turns
  std::deque<std::int64_t> peer_opened_;
  std::uint64_t unacked_bytes_ = 0;

  bool handshake_done_ = false;
  std::optional<CloseRecord> closed_;
  AsyncSignal state_changed_;  // handshake, close, stream credit, new peer streams
  AsyncSignal window_opened_;  // acknowledgements freed send-window room

  asio::steady_timer timer_;
  ngtcp2_tstamp armed_expiry_ = UINT64_MAX;

  QuicSender sender_;
};

}  // namespace tw::transport
