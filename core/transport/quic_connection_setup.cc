// A QuicConnection from its creation to a configured ngtcp2 connection and TLS session.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/transport/quic_callbacks.h"
#include "core/transport/quic_connection.h"
#include "core/transport/quic_stream.h"
#include "core/transport/quic_values.h"

namespace tw::transport {
namespace {

// A LAN round trip is well below ngtcp2's default of 333 ms, which would pace
// the first flights needlessly.
constexpr ngtcp2_duration kInitialRtt = 50 * NGTCP2_MILLISECONDS;

// Only the server turns off ngtcp2's handshake timeout; a client keeps ngtcp2's default.
// initial_ts starts the connection on the same clock as every later timestamp.
ngtcp2_settings make_settings(const ConnectionOptions& options) {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic_timestamp();
  settings.initial_rtt = kInitialRtt;
  // Receive windows stay at their fixed sizes: no auto-tuning.
  settings.max_window = 0;
  settings.max_stream_window = 0;
  // The host runs its own handshake deadline per accept.
  if (options.side == ConnectionSide::Server) settings.handshake_timeout = UINT64_MAX;
  return settings;
}

// Every stream kind gets the same fixed receive window. The peer may open only
// options.peer_bidi_streams bidirectional streams (none with the default 0) and no unidirectional
// streams. The idle timeout comes from the timings.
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
  params.max_idle_timeout = quic_duration(options.timings.idle_timeout);
  params.max_datagram_frame_size = 0;  // no QUIC datagrams
  return params;
}

// Fills kConnectionIdLength bytes from GnuTLS's random generator.
ngtcp2_cid random_id() {
  ngtcp2_cid id{};
  id.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_RANDOM, id.data, id.datalen);
  return id;
}

}  // namespace

// The signals and the timer run on the endpoint's executor. conn_ref_ lets the TLS session find
// this connection again through Callbacks::conn_from_ref. reset_secret_ is random for each
// connection and derives the stateless reset token.
QuicConnection::QuicConnection(std::shared_ptr<UdpEndpoint> endpoint, const PeerAddress& remote,
                               const ConnectionOptions& options)
    : endpoint_(std::move(endpoint)),
      remote_(remote),
      options_(options),
      state_changed_(endpoint_->executor()),
      window_opened_(endpoint_->executor()),
      timer_(endpoint_->executor()),
      sender_(options.max_stream_frame_bytes) {
  conn_ref_.get_conn = &Callbacks::conn_from_ref;
  conn_ref_.user_data = this;
  gnutls_rnd(GNUTLS_RND_RANDOM, reset_secret_.data(), reset_secret_.size());
}

QuicConnection::~QuicConnection() {
  // A connection that failed before conn_ was set closes nothing; any other open connection closes
  // with code 0.
  if (conn_ && !closed_) close(0);
}

std::expected<std::shared_ptr<QuicConnection>, int> QuicConnection::create_server(
    std::shared_ptr<UdpEndpoint> endpoint, const ngtcp2_pkt_hd& header, const PeerAddress& remote,
    const TlsSessionSetup& tls_setup, const ConnectionOptions& options,
    const ngtcp2_cid* original_dcid) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<QuicConnection> conn(new QuicConnection(std::move(endpoint), remote, options));
  const ngtcp2_cid scid = random_id();
  ngtcp2_settings settings = make_settings(options);
  ngtcp2_transport_params params = make_params(options);
  if (original_dcid != nullptr) {
    // After a Retry: the client's address is proven, and it checks both ids.
    params.original_dcid = *original_dcid;
    // retry_scid is the id that the Retry gave the client, which is the destination id of this
    // Initial.
    params.retry_scid = header.dcid;
    params.retry_scid_present = 1;
    settings.token = header.token;
  } else {
    params.original_dcid = header.dcid;
  }
  params.stateless_reset_token_present = 1;
  // The token is derived from the secret and this side's id.
  if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token,
                                                   conn->reset_secret_.data(),
                                                   conn->reset_secret_.size(), &scid) != 0) {
    return std::unexpected(NGTCP2_ERR_INTERNAL);
  }
  const ngtcp2_callbacks callbacks = Callbacks::make(ConnectionSide::Server);
  const ngtcp2_path path = quic_path(conn->endpoint_->local_address(), remote);
  ngtcp2_conn* raw = nullptr;
  // The client's own id becomes the destination id, and conn.get() is the user pointer that every
  // callback receives.
  int rv = ngtcp2_conn_server_new(&raw, &header.scid, &scid, &path, header.version, &callbacks,
                                  &settings, &params, nullptr, conn.get());
  if (rv != 0) return std::unexpected(rv);
  conn->conn_.reset(raw);
  // Has to follow conn_.reset, because init_tls attaches the TLS session to conn_.
  rv = conn->init_tls(tls_setup);
  if (rv != 0) return std::unexpected(rv);
  conn->register_id(scid);
  // The client keeps addressing its packets to the id it chose until it learns scid, so that id
  // has to route here as well.
  conn->register_id(header.dcid);
  return conn;
}

std::expected<std::shared_ptr<QuicConnection>, int> QuicConnection::create_client(
    std::shared_ptr<UdpEndpoint> endpoint, const PeerAddress& remote,
    const TlsSessionSetup& tls_setup, const ConnectionOptions& options) {
  std::shared_ptr<QuicConnection> conn(new QuicConnection(std::move(endpoint), remote, options));
  const ngtcp2_cid scid = random_id();
  // A client picks the server's first destination id at random.
  const ngtcp2_cid dcid = random_id();
  const ngtcp2_settings settings = make_settings(options);
  const ngtcp2_transport_params params = make_params(options);
  const ngtcp2_callbacks callbacks = Callbacks::make(ConnectionSide::Client);
  const ngtcp2_path path = quic_path(conn->endpoint_->local_address(), remote);
  ngtcp2_conn* raw = nullptr;
  int rv = ngtcp2_conn_client_new(&raw, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                  &settings, &params, nullptr, conn.get());
  if (rv != 0) return std::unexpected(rv);
  conn->conn_.reset(raw);
  rv = conn->init_tls(tls_setup);
  if (rv != 0) return std::unexpected(rv);
  conn->register_id(scid);
  // Sends the first flight at once.
  conn->pump();
  return conn;
}

int QuicConnection::init_tls(const TlsSessionSetup& tls_setup) {
  const bool server = options_.side == ConnectionSide::Server;
  // No tickets: every connection performs a full handshake with client authentication.
  const unsigned flags =
      (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA;
  gnutls_session_t raw = nullptr;
  // The TLS session is created here for the chosen side with the flags set above.
  int rv = gnutls_init(&raw, flags);
  if (rv != 0) return rv;
  session_.reset(raw);
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
              : ngtcp2_crypto_gnutls_configure_client_session(raw);
  // Any ngtcp2 configuration failure is reported as a generic GnuTLS internal error.
  if (rv != 0) return GNUTLS_E_INTERNAL_ERROR;
  // Stored before configure runs, so that whatever configure ties to the owner stays alive as long
  // as the session.
  tls_owner_ = tls_setup.owner;
  // A setup without a configure function is rejected.
  rv = tls_setup.configure ? tls_setup.configure(raw) : GNUTLS_E_INVALID_REQUEST;
  if (rv != 0) return rv;
  // The session's pointer is conn_ref_, so the crypto callbacks can get back to this connection.
  gnutls_session_set_ptr(raw, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_.get(), raw);
  if (options_.keep_alive) {
    ngtcp2_conn_set_keep_alive_timeout(conn_.get(), quic_duration(options_.timings.keep_alive));
  }
  return 0;
}

void QuicConnection::register_id(const ngtcp2_cid& id) {
  // Kept in issued_ids_ so that mark_closed can retire the id and migrate can register it again.
  // The endpoint holds only a weak pointer.
  issued_ids_.push_back(id_bytes(id));
  endpoint_->add_connection_id(issued_ids_.back(), weak_from_this());
}

QuicStream* QuicConnection::find_stream(std::int64_t stream_id) {
  auto found = streams_.find(stream_id);
  return found == streams_.end() ? nullptr : found->second.get();
}

QuicStream& QuicConnection::add_stream(std::int64_t stream_id) {
  // streams_ owns the stream; stream_order_ keeps a raw pointer so the sender can take streams in
  // opening order.
  auto stream = std::make_unique<QuicStream>(stream_id, endpoint_->executor());
  QuicStream& added = *stream;
  streams_.emplace(stream_id, std::move(stream));
  stream_order_.push_back(&added);
  return added;
}

const ngtcp2_transport_params* QuicConnection::peer_transport_params() const {
  return ngtcp2_conn_get_remote_transport_params(conn_.get());
}

}  // namespace tw::transport
