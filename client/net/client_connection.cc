/*
 * Builds the client's QUIC connection in two steps and then binds the host's streams. prepare
 * binds a UDP socket and creates the TLS material and an unstarted QUIC client connection. finish
 * starts the socket and awaits the handshake, and connect chains the two under one deadline.
 * readReadyMarkers must run before channel() is used, because it accepts the three host streams
 * and builds the MessageChannels on them. waitClosed waits for the close and returns its record.
 */
#include "client/net/client_connection.h"

#include <algorithm>

namespace tw::client {

using transport::Clock;
using transport::IoStatus;

std::expected<PendingConnection, ClientError> ClientConnection::prepare(
    asio::io_context& io, const sockaddr_storage& host, const ClientConnectionOptions& options) {
  // The wildcard follows the host's family, so an IPv6 host gets an IPv6 socket unless
  // options.localAddress names another address.
  const bool ipv6 = host.ss_family == AF_INET6;
  asio::ip::address localAddress = ipv6 ? asio::ip::address(asio::ip::address_v6::any())
                                        : asio::ip::address(asio::ip::address_v4::any());
  if (!options.localAddress.empty()) {
    asio::error_code ec;
    localAddress = asio::ip::make_address(options.localAddress, ec);
    // A local address that does not parse fails setup before any socket is opened.
    if (ec) return std::unexpected(ClientError::Setup);
  }
  auto endpoint =
      transport::UdpEndpoint::open(io, asio::ip::udp::endpoint(localAddress, options.localPort));
  if (!endpoint) return std::unexpected(ClientError::Setup);
  auto tls = ClientTls::create(options.tls);
  if (!tls) return std::unexpected(ClientError::Setup);

  transport::ConnectionOptions connectionOptions;
  connectionOptions.side = transport::ConnectionSide::Client;
  connectionOptions.timings = options.timings;
  connectionOptions.peer_bidi_streams = options.hostStreams;
  connectionOptions.keep_alive = options.keepAlive;
  connectionOptions.max_stream_frame_bytes = options.maxStreamFrameBytes;
  transport::PeerAddress remote;
  remote.storage = host;
  // The length must match the family in storage; any family other than IPv6 is treated as IPv4.
  remote.length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  auto connection = transport::QuicConnection::create_client(
      *endpoint, remote, (*tls)->sessionSetup(), connectionOptions);
  if (!connection) return std::unexpected(ClientError::Setup);
  return PendingConnection{std::move(*endpoint), std::move(*connection), std::move(*tls),
                           options.timings};
}

asio::awaitable<std::expected<ClientConnection, ClientError>> ClientConnection::finish(
    PendingConnection pending, Clock::time_point deadline) {
  // Reading starts only here, so no host datagram is handled between prepare and finish.
  pending.endpoint->start();
  const IoStatus status = co_await pending.connection->wait_handshake(deadline);
  if (status == IoStatus::Ok) co_return ClientConnection(std::move(pending));
  // A refused key outranks the timeout: the failed handshake may still be winding down.
  if (pending.tls->hostKeyMismatched()) co_return std::unexpected(ClientError::HostKeyMismatch);
  if (status == IoStatus::TimedOut) co_return std::unexpected(ClientError::TimedOut);
  co_return std::unexpected(ClientError::HandshakeFailed);
}

asio::awaitable<std::expected<ClientConnection, ClientError>> ClientConnection::connect(
    asio::io_context& io, const sockaddr_storage& host, const ClientConnectionOptions& options,
    std::chrono::milliseconds limit) {
  // The deadline is taken before prepare, so setup time also counts against the limit.
  const auto deadline = Clock::now() + limit;
  auto pending = prepare(io, host, options);
  if (!pending) co_return std::unexpected(pending.error());
  co_return co_await finish(std::move(*pending), deadline);
}

asio::awaitable<std::expected<void, ClientError>> ClientConnection::readReadyMarkers(
    std::chrono::milliseconds limit) {
  // One deadline covers all three streams together, not each stream.
  const auto deadline = Clock::now() + limit;
  for (std::uint8_t index = 0; index < 3; ++index) {
    auto stream = co_await connection_->accept_stream(deadline);
    if (!stream) {
      co_return std::unexpected(stream.error() == IoStatus::TimedOut ? ClientError::TimedOut
                                                                     : ClientError::ConnectionLost);
    }
    // The preamble is the ready marker followed by one index byte. The first stream must end in 0
    // (Control), the second in 1 and the third in 2.
    std::array<std::uint8_t, transport::kReadyMarker.size() + 1> preamble{};
    const IoStatus status = co_await connection_->read_exact(*stream, preamble, deadline);
    if (status != IoStatus::Ok) {
      co_return std::unexpected(status == IoStatus::TimedOut ? ClientError::TimedOut
                                                             : ClientError::ConnectionLost);
    }
    if (!std::equal(transport::kReadyMarker.begin(), transport::kReadyMarker.end(),
                    preamble.begin()) ||
        preamble.back() != index) {
      co_return std::unexpected(ClientError::BadPreamble);
    }
    // The index is also the protocol::Channel value, which is how channel() and streamId() find
    // these entries.
    streamIds_[index] = *stream;
    channels_[index].emplace(connection_, *stream, static_cast<protocol::Channel>(index),
                             transport::ChannelSide::Client, timings_);
  }
  co_return std::expected<void, ClientError>{};
}

asio::awaitable<std::optional<transport::CloseRecord>> ClientConnection::waitClosed(
    std::chrono::milliseconds limit) {
  // A local copy of the shared pointer keeps the connection alive across the suspension, even if
  // this object is moved meanwhile.
  auto connection = connection_;
  co_await connection->wait_closed(Clock::now() + limit);
  co_return connection->close_record();
}

}  // namespace tw::client
