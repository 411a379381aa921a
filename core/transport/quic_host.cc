/*
 * Turns a TLS configuration, a checked bind address and a UDP socket into a listening host, then
 * turns each connection whose handshake completed into an authenticated connection with three
 * channels. bind runs its checks before any socket is opened, then hands a QuicListener server
 * settings under which the peer may open no bidirectional streams. accept waits on the listener's
 * next attempt and maps an AttemptFailure to a TransportFailure. It then opens one stream per
 * channel in kChannelOrder, writing kReadyMarker plus the channel byte on each. A CloseGuard
 * closes the connection if any of those steps fails.
 */
#include "core/transport/quic_host.h"

#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>

#include <cstring>

#include "core/transport/bind_address.h"
#include "core/transport/close_guard.h"
#include "core/transport/quic_listener.h"
#include "core/transport/tls_session_setup.h"
#include "core/transport/udp_endpoint.h"

namespace tw::transport {
namespace {

// accept stores each channel at the index given by its enum value and reads indices 0, 1 and 2, so
// these three values must convert to exactly 0, 1 and 2.
constexpr std::array<protocol::Channel, 3> kChannelOrder = {
    protocol::Channel::Control, protocol::Channel::Video, protocol::Channel::Input};

TransportFailure failure(TransportError error, std::uint8_t detail = 0) { return {error, detail}; }

}  // namespace

std::expected<QuicHost, TransportFailure> QuicHost::bind(
    asio::io_context& io, const sockaddr_storage& address,
    std::shared_ptr<const security::HostTlsConfig> tls, const TransportTimings& timings) {
  // A default SystemInterfaceInventory checks the address against the machine's own interfaces.
  return bind(io, address, std::move(tls), SystemInterfaceInventory{}, timings);
}

std::expected<QuicHost, TransportFailure> QuicHost::bind(
    asio::io_context& io, const sockaddr_storage& address,
    std::shared_ptr<const security::HostTlsConfig> tls, const LocalInterfaceInventory& inventory,
    const TransportTimings& timings) {
  // The protocol list becomes exactly "tellwind/1"; the configuration must be
  // able to set up a QUIC server session.
  TlsSessionSetup setup = live_tls_setup(std::move(tls));
  // TLS is checked before the address and the socket, so a configuration that cannot serve QUIC
  // fails with nothing opened.
  if (probe_tls_setup(setup) != 0) {
    return std::unexpected(failure(TransportError::EndpointSetupFailed));
  }
  // No socket is opened for an address the host may not listen on.
  const auto target = validate_bind_address(address, inventory);
  if (!target) {
    return std::unexpected(
        failure(TransportError::InvalidBindAddress, static_cast<std::uint8_t>(target.error())));
  }
  // Called from a thread that is not running `io`, bind fails before opening a socket.
  if (!io.get_executor().running_in_this_thread()) {
    return std::unexpected(failure(TransportError::EndpointSetupFailed));
  }
  const auto local = to_udp_endpoint(address);
  if (!local) return std::unexpected(failure(TransportError::Io));
  auto endpoint = UdpEndpoint::open(io, *local);
  if (!endpoint) return std::unexpected(failure(TransportError::Io));
  ListenerSettings settings;
  settings.tls = std::move(setup);
  settings.connection.side = ConnectionSide::Server;
  settings.connection.timings = timings;
  // The host opens all three channel streams itself in accept, so the client is granted none of
  // its own.
  settings.connection.peer_bidi_streams = 0;
  settings.handshake = timings.handshake;
  settings.failure_code = kCloseCodeFailure;
  // Failed attempts must be reported so that accept can return HandshakeFailed or TimedOut instead
  // of waiting on.
  settings.report_failures = true;
  return QuicHost(QuicListener::listen(*endpoint, std::move(settings)), timings);
}

QuicHost& QuicHost::operator=(QuicHost&& other) noexcept {
  if (this != &other) {
    // The current listener is closed before it is replaced, so its pending attempts do not outlive
    // it. The moved-from shared_ptr in `other` is left empty, so its destructor closes nothing.
    close();
    listener_ = std::move(other.listener_);
    timings_ = other.timings_;
  }
  return *this;
}

QuicHost::~QuicHost() { close(); }

// The failures that close returns are discarded here; only stop_listening passes them on.
void QuicHost::close() {
  // Attempts nobody accepted end here; accepted connections keep the socket open.
  if (listener_) listener_->close(kCloseCodeFailure);
}

std::vector<AttemptFailure> QuicHost::stop_listening() {
  if (!listener_) return {};
  return listener_->close(kCloseCodeFailure);
}

std::expected<sockaddr_storage, TransportFailure> QuicHost::local_addr() const {
  if (!listener_) return std::unexpected(failure(TransportError::Io));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // getsockname reports the port the system actually chose, for example when the requested port
  // was 0.
  if (::getsockname(listener_->endpoint()->native_handle(), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
    return std::unexpected(failure(TransportError::Io));
  }
  return address;
}

asio::awaitable<std::expected<AuthenticatedConnection, TransportFailure>> QuicHost::accept() {
  // The local copy keeps the listener alive across the suspensions below, even if this host is
  // moved or assigned in the meantime.
  const std::shared_ptr<QuicListener> listener = listener_;
  if (!listener) co_return std::unexpected(failure(TransportError::ConnectionLost));
  auto attempt = co_await listener->next();
  if (!attempt) {
    switch (attempt.error()) {
      case AttemptFailure::HandshakeFailed:
      case AttemptFailure::Replaced:
      case AttemptFailure::Displaced:
        // The detail says why the attempt was closed during its handshake.
        co_return std::unexpected(
            failure(TransportError::HandshakeFailed, static_cast<std::uint8_t>(attempt.error())));
      case AttemptFailure::TimedOut:
        co_return std::unexpected(failure(TransportError::TimedOut));
      // Both mean that the listener was closed, so the caller sees the same ConnectionLost as with
      // no listener.
      case AttemptFailure::Closed:
      case AttemptFailure::Unserved:
        break;
    }
    co_return std::unexpected(failure(TransportError::ConnectionLost));
  }
  const std::shared_ptr<QuicConnection> conn = std::move(*attempt);
  // Timings are copied once, so the channel setup below never reads the host again after
  // suspending.
  const TransportTimings timings = timings_;

  CloseGuard guard(conn);
  // One deadline covers all three opens and writes together. With a channel_setup of 2 s, every
  // channel must be ready within 2 s of this point.
  const auto deadline = Clock::now() + timings.channel_setup;
  std::array<std::optional<MessageChannel>, 3> opened;
  for (const protocol::Channel kind : kChannelOrder) {
    auto stream = co_await conn->open_stream(deadline);
    if (!stream) {
      co_return std::unexpected(failure(stream.error() == IoStatus::TimedOut
                                            ? TransportError::TimedOut
                                            : TransportError::ConnectionLost));
    }
    // Each stream starts with the marker followed by one byte holding the channel's enum value,
    // which tells the peer which channel the stream carries.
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
  // All three channels are open, so the connection now belongs to the AuthenticatedConnection and
  // must not be closed on return.
  guard.disarm();
  co_return AuthenticatedConnection(
      conn, {std::move(*opened[0]), std::move(*opened[1]), std::move(*opened[2])});
}

}  // namespace tw::transport
