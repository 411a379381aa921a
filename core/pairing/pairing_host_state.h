// Internals shared by the pairing endpoint and the exchange it runs.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/pairing/pairing_quic_host.h"
#include "core/transport/async_signal.h"
#include "core/transport/udp_endpoint.h"

namespace tw::pairing {

// A connection attempt; its TLS session is the connection's.
struct PairingAttempt {
  std::shared_ptr<transport::QuicConnection> conn;
};

struct PairingQuicHost::State : transport::IncomingPacketHandler {
  State(std::shared_ptr<transport::UdpEndpoint> udp, transport::TlsSessionSetup setup,
        const security::DeviceId& host_id, std::shared_ptr<PairingGrantState> shared_grant,
        std::shared_ptr<SharedTrustStore> shared_store, const PairingTimings& limits)
      : endpoint(std::move(udp)),
        tls(std::move(setup)),
        host_device_id(host_id),
        grant(std::move(shared_grant)),
        trust_store(std::move(shared_store)),
        timings(limits),
        attempt_arrived(endpoint->executor()) {}

  void on_unknown_packet(std::span<const std::uint8_t> datagram,
                         const transport::PeerAddress& remote) override;
  // Runtime thread only: closes every connection with code 2 and drops the socket.
  void close_endpoint();
  [[nodiscard]] bool cancelled() {
    std::lock_guard lock(cancel_mutex);
    return cancel_requested;
  }

  // Steps after the handshake, on one established connection.
  asio::awaitable<std::expected<TrustRecord, PairingError>> pair_connection(PairingAttempt attempt);

  // Cancellation flag first, trust store second.
  std::expected<void, PairingError> store_device(const PairingClaim& claim,
                                                 const Digest32& tls_pin);

  std::shared_ptr<transport::UdpEndpoint> endpoint;
  transport::TlsSessionSetup tls;
  security::DeviceId host_device_id;
  std::shared_ptr<PairingGrantState> grant;
  std::shared_ptr<SharedTrustStore> trust_store;
  PairingTimings timings;

  // Taken before the trust store's lock whenever both are held.
  std::mutex cancel_mutex;
  bool cancel_requested = false;

  // Runtime thread only.
  bool endpoint_closed = false;
  std::deque<PairingAttempt> pending;
  // Connections taken by attempts still running; concurrent accepts each hold one.
  std::vector<std::shared_ptr<transport::QuicConnection>> active;
  transport::AsyncSignal attempt_arrived;
};

}  // namespace tw::pairing
