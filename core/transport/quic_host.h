// The host's QUIC endpoint for live connections.
#pragma once

#include <sys/socket.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <expected>
#include <memory>
#include <vector>

#include "core/security/tls_config.h"
#include "core/transport/authenticated_connection.h"
#include "core/transport/interface_inventory.h"
#include "core/transport/transport_error.h"
#include "core/transport/transport_timings.h"

namespace tw::transport {

class QuicListener;
enum class AttemptFailure : std::uint8_t;

class QuicHost {
 public:
  // Binds the endpoint. `io` must be running on the calling thread, and
  // it alone may drive the endpoint and its connections from then on.
  // `timings` are the product's values; only tests pass others.
  [[nodiscard]] static std::expected<QuicHost, TransportFailure> bind(
      asio::io_context& io, const sockaddr_storage& address,
      std::shared_ptr<const security::HostTlsConfig> tls, const TransportTimings& timings = {});
  // The same, checking the address against `inventory` instead of the system's interfaces.
  [[nodiscard]] static std::expected<QuicHost, TransportFailure> bind(
      asio::io_context& io, const sockaddr_storage& address,
      std::shared_ptr<const security::HostTlsConfig> tls, const LocalInterfaceInventory& inventory,
      const TransportTimings& timings = {});

  QuicHost(QuicHost&& other) noexcept = default;
  QuicHost& operator=(QuicHost&& other) noexcept;
  ~QuicHost();

  // The address actually bound, or Io.
  [[nodiscard]] std::expected<sockaddr_storage, TransportFailure> local_addr() const;

  // Waits without limit for a connection attempt whose handshake has completed and opens the
  // Control, Video and Input channels on it. Attempts complete their handshakes side by side,
  // so a stray or stalled peer never holds up a tablet behind it; an attempt that failed its
  // handshake is reported as HandshakeFailed or TimedOut once no completed attempt is waiting.
  // After any failure the host stays bound and accept may be called again. The detail of a
  // HandshakeFailed is the AttemptFailure that closed the attempt (see quic_listener.h).
  asio::awaitable<std::expected<AuthenticatedConnection, TransportFailure>> accept();

  // Ends listening once the one connection an owner serves is accepted: attempts not handed
  // out are closed, and first packets from then on get no answer, so a client that connects
  // meanwhile is brought in by its own retransmission once the next endpoint listens on the
  // address (instead of completing a handshake here and being closed when this host goes).
  // Accepted connections keep the socket. Returns the closes of attempts nobody has been told
  // of (see QuicListener::close); a later accept fails with ConnectionLost.
  std::vector<AttemptFailure> stop_listening();

 private:
  QuicHost(std::shared_ptr<QuicListener> listener, const TransportTimings& timings)
      : listener_(std::move(listener)), timings_(timings) {}
  void close();

  std::shared_ptr<QuicListener> listener_;
  TransportTimings timings_;
};

}  // namespace tw::transport
