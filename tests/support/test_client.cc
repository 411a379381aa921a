#include "tests/support/test_client.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <random>

#include "tests/support/network_namespace.h"

namespace tw::test {
namespace {

using transport::Clock;
using transport::IoStatus;

// The client's TLS material; every session of the client points into it.
struct ClientTls {
  gnutls_certificate_credentials_t credentials = nullptr;
  std::optional<security::SpkiPin> host_pin;
  std::optional<std::string> application_protocol;
  ~ClientTls() {
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
  }
};

// The session's user pointer belongs to ngtcp2, so the expected pin travels in
// the (otherwise unused on a client) database pointer.
int verify_host_pin(gnutls_session_t session) {
  const auto* tls = static_cast<const ClientTls*>(gnutls_db_get_ptr(session));
  if (tls == nullptr || !tls->host_pin) return 0;
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count != 1) return GNUTLS_E_CERTIFICATE_ERROR;
  const auto pin = security::SpkiPin::from_certificate_der({chain[0].data, chain[0].size});
  if (!pin || *pin != *tls->host_pin) return GNUTLS_E_CERTIFICATE_ERROR;
  return 0;
}

std::expected<transport::TlsSessionSetup, ClientError> client_tls(
    const TestClientOptions& options) {
  auto tls = std::make_shared<ClientTls>();
  tls->host_pin = options.host_pin;
  tls->application_protocol = options.application_protocol;
  if (gnutls_certificate_allocate_credentials(&tls->credentials) != 0) {
    return std::unexpected(ClientError::Setup);
  }
  const auto& certificate = options.certificate;
  gnutls_datum_t cert{const_cast<unsigned char*>(certificate.certificate_der.data()),
                      static_cast<unsigned>(certificate.certificate_der.size())};
  gnutls_datum_t key{const_cast<unsigned char*>(certificate.private_key_der.data()),
                     static_cast<unsigned>(certificate.private_key_der.size())};
  if (gnutls_certificate_set_x509_key_mem2(tls->credentials, &cert, &key, GNUTLS_X509_FMT_DER,
                                           nullptr, GNUTLS_PKCS_PLAIN) < 0) {
    return std::unexpected(ClientError::Setup);
  }
  gnutls_certificate_set_verify_function(tls->credentials, &verify_host_pin);
  transport::TlsSessionSetup setup;
  const ClientTls* raw = tls.get();
  setup.owner = std::move(tls);
  setup.configure = [raw](gnutls_session_t session) {
    int rv = gnutls_priority_set_direct(
        session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr);
    if (rv != 0) return rv;
    rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, raw->credentials);
    if (rv != 0) return rv;
    gnutls_db_set_ptr(session, const_cast<ClientTls*>(raw));
    if (raw->application_protocol) {
      gnutls_datum_t protocol{
          reinterpret_cast<unsigned char*>(const_cast<char*>(raw->application_protocol->data())),
          static_cast<unsigned>(raw->application_protocol->size())};
      rv = gnutls_alpn_set_protocols(session, &protocol, 1, 0);
    }
    return rv;
  };
  return setup;
}

}  // namespace

bool send_stray_initial(const sockaddr_storage& host) {
  constexpr std::size_t kDatagramBytes = 1200;
  std::mt19937 random(std::random_device{}());
  std::vector<std::uint8_t> datagram;
  datagram.push_back(0xC3);  // long header, Initial, 4-byte packet number
  for (const std::uint8_t b : {0x00, 0x00, 0x00, 0x01}) datagram.push_back(b);
  for (int id = 0; id < 2; ++id) {
    datagram.push_back(8);
    for (int i = 0; i < 8; ++i) datagram.push_back(static_cast<std::uint8_t>(random()));
  }
  datagram.push_back(0);  // no token
  const std::size_t remaining = kDatagramBytes - datagram.size() - 2;
  datagram.push_back(static_cast<std::uint8_t>(0x40 | (remaining >> 8)));
  datagram.push_back(static_cast<std::uint8_t>(remaining & 0xFF));
  while (datagram.size() < kDatagramBytes) datagram.push_back(static_cast<std::uint8_t>(random()));

  asio::io_context io;
  asio::ip::udp::socket socket(io);
  asio::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4(kClientAddress), 0), ec);
  const auto target = transport::to_udp_endpoint(host);
  if (ec || !target) return false;
  socket.send_to(asio::buffer(datagram), *target, 0, ec);
  return !ec;
}

asio::awaitable<std::expected<TestClient, ClientError>> TestClient::connect(
    asio::io_context& runtime, const sockaddr_storage& host, TestClientOptions options,
    std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto local =
      asio::ip::udp::endpoint(asio::ip::make_address_v4(kClientAddress), options.local_port);
  auto endpoint = transport::UdpEndpoint::open(runtime, local);
  if (!endpoint) co_return std::unexpected(ClientError::Setup);
  auto setup = client_tls(options);
  if (!setup) co_return std::unexpected(setup.error());

  transport::ConnectionOptions connection_options;
  connection_options.side = transport::ConnectionSide::Client;
  connection_options.timings = options.timings;
  connection_options.peer_bidi_streams = options.host_streams;
  connection_options.keep_alive = options.keep_alive;
  connection_options.max_stream_frame_bytes = options.max_stream_frame_bytes;
  transport::PeerAddress remote;
  remote.storage = host;
  remote.length = sizeof(sockaddr_in);
  auto conn =
      transport::QuicConnection::create_client(*endpoint, remote, *setup, connection_options);
  if (!conn) co_return std::unexpected(ClientError::Setup);
  if (options.handshake_stall.count() > 0) {
    // The socket queues the host's answers meanwhile; the stalled client reads
    // them only afterwards.
    asio::steady_timer stall(runtime, options.handshake_stall);
    co_await stall.async_wait(asio::use_awaitable);
  }
  (*endpoint)->start();

  const IoStatus status = co_await (*conn)->wait_handshake(deadline);
  if (status == IoStatus::TimedOut) co_return std::unexpected(ClientError::TimedOut);
  if (status != IoStatus::Ok) co_return std::unexpected(ClientError::HandshakeFailed);
  co_return TestClient(std::move(*conn), options.timings);
}

asio::awaitable<std::expected<void, ClientError>> TestClient::read_ready_markers(
    std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (std::uint8_t index = 0; index < 3; ++index) {
    auto stream = co_await conn_->accept_stream(deadline);
    if (!stream) {
      co_return std::unexpected(stream.error() == IoStatus::TimedOut ? ClientError::TimedOut
                                                                     : ClientError::ConnectionLost);
    }
    std::array<std::uint8_t, transport::kReadyMarker.size() + 1> preamble{};
    const IoStatus status = co_await conn_->read_exact(*stream, preamble, deadline);
    if (status != IoStatus::Ok) {
      co_return std::unexpected(status == IoStatus::TimedOut ? ClientError::TimedOut
                                                             : ClientError::ConnectionLost);
    }
    if (!std::equal(transport::kReadyMarker.begin(), transport::kReadyMarker.end(),
                    preamble.begin()) ||
        preamble.back() != index) {
      co_return std::unexpected(ClientError::BadPreamble);
    }
    stream_ids_[index] = *stream;
    channels_[index].emplace(conn_, *stream, static_cast<protocol::Channel>(index),
                             transport::ChannelSide::Client, timings_);
  }
  co_return std::expected<void, ClientError>{};
}

asio::awaitable<IoStatus> TestClient::send_raw(protocol::Channel kind,
                                               std::vector<std::uint8_t> bytes) {
  co_return co_await conn_->write(stream_ids_[static_cast<std::size_t>(kind)], std::move(bytes),
                                  Clock::now() + timings_.frame_io);
}

asio::awaitable<IoStatus> TestClient::finish(protocol::Channel kind) {
  co_return co_await conn_->finish(stream_ids_[static_cast<std::size_t>(kind)],
                                   Clock::now() + timings_.frame_io);
}

bool TestClient::rebind(asio::io_context& runtime) {
  auto endpoint = transport::UdpEndpoint::open(
      runtime, asio::ip::udp::endpoint(asio::ip::make_address_v4(kClientAddress), 0));
  if (!endpoint) return false;
  (*endpoint)->start();
  return conn_->migrate(std::move(*endpoint)) == 0;
}

std::expected<std::int64_t, IoStatus> TestClient::open_own_stream() {
  return conn_->try_open_stream();
}

asio::awaitable<std::optional<transport::CloseRecord>> TestClient::wait_closed(
    std::chrono::milliseconds limit) {
  auto conn = conn_;
  co_await conn->wait_closed(Clock::now() + limit);
  co_return conn->close_record();
}

}  // namespace tw::test
