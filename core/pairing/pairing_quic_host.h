// The pairing endpoint: one QUIC endpoint on which one tablet at a time redeems the grant.
//
// Everything but cancel() runs on the single thread of the io_context passed to bind(); cancel()
// may be called from any thread.
#pragma once

#include <gnutls/gnutls.h>
#include <sys/socket.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/pairing/pairing_grant.h"
#include "core/pairing/trust_record.h"
#include "core/pairing/trust_store.h"
#include "core/security/spki_pin.h"
#include "core/security/tls_config.h"
#include "core/transport/interface_inventory.h"
#include "core/transport/quic_connection.h"

namespace tw::pairing {

inline constexpr std::string_view kPairingApplicationProtocol = "tellwind-pairing/1";
inline constexpr std::uint32_t kMaxClaimFrameBytes = 20'480;

// Application close codes of a pairing connection.
inline constexpr std::uint64_t kPairingCloseSuccess = 0;
inline constexpr std::uint64_t kPairingCloseFailure = 1;
inline constexpr std::uint64_t kPairingCloseCancelled = 2;

enum class PairingError : std::uint8_t {
  InvalidBindAddress = 0,
  EndpointSetupFailed = 1,
  Cancelled = 2,  // cancel() ran, before or during the attempt
  HandshakeFailed = 3,
  TimedOut = 4,
  Transport = 5,     // the connection or stream failed, or a frame broke the framing rules
  PeerIdentity = 6,  // not exactly one readable client certificate
  Exporter = 7,
  BadClaim = 8,  // does not decode, is invalid, names another TLS key or a key not of 32 bytes
  GrantRejected = 9,
  RandomFailed = 10,
  BadProof = 11,
  TrustRejected = 12,
  BadConfirmation = 13,
};

// The time limits of one attempt; the defaults are the product's values. Every step of the
// exchange has a limit of its own, so that a tablet trickling bytes cannot hold the session's
// accept open; the claim must also arrive before the grant expires.
struct PairingTimings {
  std::chrono::milliseconds handshake{5'000};
  std::chrono::milliseconds stream_accept{10'000};
  // From the stream's opening to the claim's last byte.
  std::chrono::milliseconds claim_read{10'000};
  std::chrono::milliseconds idle_timeout{10'000};
  std::chrono::milliseconds challenge_send{10'000};
  std::chrono::milliseconds proof_read{10'000};
  std::chrono::milliseconds accept_send{10'000};
  std::chrono::milliseconds confirmation_read{10'000};
  // Finishing the stream and the tablet's acknowledgement of its end.
  std::chrono::milliseconds stream_end{10'000};
};

// The trust store a pairing session shares with its exchange.
struct SharedTrustStore {
  std::mutex mutex;
  MemoryTrustStore store;
};

// Applies the pairing TLS configuration to each new server session and allows exactly one
// application protocol, "tellwind-pairing/1".
[[nodiscard]] transport::TlsSessionSetup server_config(
    std::shared_ptr<const security::PairingHostTlsConfig> tls);
// The transport of pairing connections: one peer-opened bidirectional stream, no unidirectional
// streams, no datagrams, the idle timeout of `timings`.
[[nodiscard]] transport::ConnectionOptions pairing_transport(const PairingTimings& timings = {});

// The pin of the peer's only certificate.
[[nodiscard]] std::expected<security::SpkiPin, PairingError> peer_spki(gnutls_session_t session);
// The pairing exporter value of an established TLS 1.3 session.
[[nodiscard]] std::expected<Digest32, PairingError> exporter(gnutls_session_t session);

class PairingQuicHost {
 public:
  // Validates the address against the machine's interfaces, then builds the endpoint. Must run
  // on the thread of `io`, which alone drives the endpoint from then on.
  [[nodiscard]] static std::expected<PairingQuicHost, PairingError> bind(
      asio::io_context& io, const sockaddr_storage& address,
      std::shared_ptr<const security::PairingHostTlsConfig> tls,
      const security::DeviceId& host_device_id, std::shared_ptr<PairingGrantState> grant,
      std::shared_ptr<SharedTrustStore> trust_store,
      const transport::LocalInterfaceInventory& inventory, const PairingTimings& timings = {});
  [[nodiscard]] static std::expected<PairingQuicHost, PairingError> bind(
      asio::io_context& io, const sockaddr_storage& address,
      std::shared_ptr<const security::PairingHostTlsConfig> tls,
      const security::DeviceId& host_device_id, std::shared_ptr<PairingGrantState> grant,
      std::shared_ptr<SharedTrustStore> trust_store, const PairingTimings& timings = {});
  // Opens the endpoint on an address already validated.
  [[nodiscard]] static std::expected<PairingQuicHost, PairingError> from_config(
      asio::io_context& io, const sockaddr_storage& address,
      std::shared_ptr<const security::PairingHostTlsConfig> tls,
      const security::DeviceId& host_device_id, std::shared_ptr<PairingGrantState> grant,
      std::shared_ptr<SharedTrustStore> trust_store, const PairingTimings& timings);

  PairingQuicHost(PairingQuicHost&&) noexcept = default;
  PairingQuicHost& operator=(PairingQuicHost&&) noexcept = default;
  // Closes the endpoint like cancel(); must run on the thread of that io_context.
  ~PairingQuicHost();

  // Waits without limit for a tablet and runs the exchange with it; each call runs exactly one
  // exchange. Connections that fail before the exchange begins (handshake, application
  // protocol, no stream within `stream_accept`) are closed and dropped, and the call goes on
  // waiting, so that a stray peer cannot use up the session's one attempt.
  asio::awaitable<std::expected<TrustRecord, PairingError>> accept_and_pair();

  // Permanently stops the host: later or waiting attempts fail, a connection in flight is closed
  // with code 2, and an exchange that has not stored its device yet never does.
  void cancel();
  // cancel() as a function that outlives the host harmlessly (it does nothing once the host is
  // gone); any thread.
  [[nodiscard]] std::function<void()> canceller() const;

  [[nodiscard]] std::expected<sockaddr_storage, PairingError> local_addr() const;

  struct State;

 private:
  explicit PairingQuicHost(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void cancel_state(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tw::pairing
