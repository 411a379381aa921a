#include "core/transport/quic_host.h"

#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>

#include <cstring>
#include <deque>

#include "core/transport/async_signal.h"
#include "core/transport/bind_address.h"
#include "core/transport/close_guard.h"
#include "core/transport/server_session.h"
#include "core/transport/udp_endpoint.h"

namespace tw::transport {
namespace {

// Connection attempts waiting for accept; further first packets are dropped,
// and their clients retry.
constexpr std::size_t kMaxPendingAttempts = 4;

constexpr std::array<protocol::Channel, 3> kChannelOrder = {
    protocol::Channel::Control, protocol::Channel::Video, protocol::Channel::Input};

TransportFailure failure(TransportError error, std::uint8_t detail = 0) { return {error, detail}; }

}  // namespace

struct QuicHost::Listener : IncomingPacketHandler, std::enable_shared_from_this<Listener> {
  Listener(std::shared_ptr<UdpEndpoint> udp, TlsSessionSetup setup, const TransportTimings& limits)
      : endpoint(std::move(udp)),
        tls(std::move(setup)),
        timings(limits),
        attempt_arrived(endpoint->executor()) {}

  void on_unknown_packet(std::span<const std::uint8_t> datagram,
                         const PeerAddress& remote) override {
    ngtcp2_pkt_hd header{};
    if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
    if (pending.size() >= kMaxPendingAttempts) return;
    ConnectionOptions options;
    options.side = ConnectionSide::Server;
    options.timings = timings;
    options.peer_bidi_streams = 0;
    auto conn = QuicConnection::create_server(endpoint, header, remote, tls, options);
    if (!conn) return;
    (*conn)->on_datagram(datagram, remote);
    (*conn)->after_receive();
    pending.push_back(std::move(*conn));
    attempt_arrived.notify_all();
  }

  std::shared_ptr<UdpEndpoint> endpoint;
  TlsSessionSetup tls;
  TransportTimings timings;
  std::deque<std::shared_ptr<QuicConnection>> pending;
  AsyncSignal attempt_arrived;
};

std::expected<QuicHost, TransportFailure> QuicHost::bind(
    asio::io_context& runtime, const sockaddr_storage& address,
    std::shared_ptr<const security::HostTlsConfig> tls, const TransportTimings& timings) {
  return bind(runtime, address, std::move(tls), SystemInterfaceInventory{}, timings);
}

std::expected<QuicHost, TransportFailure> QuicHost::bind(
    asio::io_context& runtime, const sockaddr_storage& address,
    std::shared_ptr<const security::HostTlsConfig> tls, const LocalInterfaceInventory& inventory,
    const TransportTimings& timings) {
  // The protocol list becomes exactly "tellwind/1"; the configuration must be
  // able to set up a QUIC server session.
  TlsSessionSetup setup = live_server_session_setup(std::move(tls));
  if (probe_server_session_setup(setup) != 0) {
    return std::unexpected(failure(TransportError::EndpointSetupFailed));
  }
  // No socket is opened for an address the host may not listen on.
  const auto target = validate_bind_address(address, inventory);
  if (!target) {
    return std::unexpected(
        failure(TransportError::InvalidBindAddress, static_cast<std::uint8_t>(target.error())));
  }
  if (!runtime.get_executor().running_in_this_thread()) {
    return std::unexpected(failure(TransportError::EndpointSetupFailed));
  }
  const auto local = to_udp_endpoint(address);
  if (!local) return std::unexpected(failure(TransportError::Io));
  auto endpoint = UdpEndpoint::open(runtime, *local);
  if (!endpoint) return std::unexpected(failure(TransportError::Io));
  auto listener = std::make_shared<Listener>(*endpoint, std::move(setup), timings);
  (*endpoint)->set_incoming_handler(listener);
  (*endpoint)->start();
  return QuicHost(std::move(listener));
}

QuicHost::~QuicHost() {
  if (!listener_) return;
  // Attempts nobody accepted end here; accepted connections keep the socket open.
  for (auto& attempt : listener_->pending) attempt->close(kCloseCodeFailure);
  listener_->pending.clear();
  listener_->attempt_arrived.notify_all();
}

std::expected<sockaddr_storage, TransportFailure> QuicHost::local_addr() const {
  if (!listener_) return std::unexpected(failure(TransportError::Io));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener_->endpoint->native_handle(), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
    return std::unexpected(failure(TransportError::Io));
  }
  return address;
}

asio::awaitable<std::expected<AuthenticatedConnection, TransportFailure>> QuicHost::accept() {
  const std::shared_ptr<Listener> listener = listener_;
  if (!listener) co_return std::unexpected(failure(TransportError::ConnectionLost));
  while (listener->pending.empty()) {
    const WaitResult result = co_await listener->attempt_arrived.wait();
    if (result == WaitResult::Cancelled) {
      co_return std::unexpected(failure(TransportError::ConnectionLost));
    }
    if (listener.use_count() == 1 && listener->pending.empty()) {
      // The host was dropped while this accept waited.
      co_return std::unexpected(failure(TransportError::ConnectionLost));
    }
  }
  std::shared_ptr<QuicConnection> conn = std::move(listener->pending.front());
  listener->pending.pop_front();

  const TransportTimings& timings = listener->timings;
  const IoStatus handshake = co_await conn->wait_handshake(Clock::now() + timings.handshake);
  if (handshake != IoStatus::Ok) {
    conn->close(kCloseCodeFailure);
    co_return std::unexpected(failure(handshake == IoStatus::TimedOut
                                          ? TransportError::TimedOut
                                          : TransportError::HandshakeFailed));
  }

  CloseGuard guard(conn);
  const auto deadline = Clock::now() + timings.channel_setup;
  std::array<std::optional<MessageChannel>, 3> opened;
  for (const protocol::Channel kind : kChannelOrder) {
    auto stream = co_await conn->open_stream(deadline);
    if (!stream) {
      co_return std::unexpected(failure(stream.error() == IoStatus::TimedOut
                                            ? TransportError::TimedOut
                                            : TransportError::ConnectionLost));
    }
    std::vector<std::uint8_t> preamble(kReadyMarker.begin(), kReadyMarker.end());
    preamble.push_back(static_cast<std::uint8_t>(kind));
    const IoStatus written = co_await conn->write(*stream, std::move(preamble), deadline);
    if (written != IoStatus::Ok) {
      co_return std::unexpected(failure(written == IoStatus::TimedOut
                                            ? TransportError::TimedOut
                                            : TransportError::ConnectionLost));
    }
    opened[static_cast<std::size_t>(kind)].emplace(conn, *stream, kind, ChannelSide::Host, timings);
  }
  guard.disarm();
  co_return AuthenticatedConnection(
      conn, {std::move(*opened[0]), std::move(*opened[1]), std::move(*opened[2])});
}

}  // namespace tw::transport
