// Internals shared by the pairing endpoint and the exchange it runs.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/pairing/pairing_quic_host.h"
#include "core/transport/quic_listener.h"

namespace tw::pairing {

// An established pairing connection with what the exchange needs from its TLS session.
struct PairingAttempt {
  std::shared_ptr<transport::QuicConnection> conn;
  Digest32 pin{};  // of the tablet's certificate
  Digest32 exporter{};
  std::int64_t stream_id = -1;
  protocol::Bytes claim_frame;  // the payload of the claim frame, not decoded yet
};

struct PairingQuicHost::State {
  State(std::shared_ptr<transport::QuicListener> attempts, const security::DeviceId& host_id,
        std::shared_ptr<PairingGrantState> shared_grant,
        std::shared_ptr<SharedTrustStore> shared_store, const PairingTimings& limits)
      : listener(std::move(attempts)),
        host_device_id(host_id),
        grant(std::move(shared_grant)),
        trust_store(std::move(shared_store)),
        timings(limits) {}

  // Runtime thread only: closes every connection with code 2 and drops the socket.
  void close_endpoint();
  [[nodiscard]] bool cancelled() {
    std::lock_guard lock(cancel_mutex);
    return cancel_requested;
  }

  // Steps up to the tablet's stream on a connection whose handshake has completed. nullopt:
  // the peer went away or opened no stream in time; that says nothing about the tablet the
  // session waits for, so the attempt is dropped and accept goes on waiting.
  asio::awaitable<std::optional<std::expected<PairingAttempt, PairingError>>> open_exchange(
      std::shared_ptr<transport::QuicConnection> conn);
  // The exchange on the tablet's stream.
  asio::awaitable<std::expected<TrustRecord, PairingError>> pair_connection(
      const PairingAttempt& attempt);

  // Cancellation flag first, trust store second.
  std::expected<void, PairingError> store_device(const PairingClaim& claim,
                                                 const Digest32& tls_pin);

  std::shared_ptr<transport::QuicListener> listener;
  security::DeviceId host_device_id;
  std::shared_ptr<PairingGrantState> grant;
  std::shared_ptr<SharedTrustStore> trust_store;
  PairingTimings timings;

  // Taken before the trust store's lock whenever both are held.
  std::mutex cancel_mutex;
  bool cancel_requested = false;

  // Runtime thread only.
  bool endpoint_closed = false;
  // Connections taken by attempts still running; concurrent accepts each hold one.
  std::vector<std::shared_ptr<transport::QuicConnection>> active;
};

}  // namespace tw::pairing
