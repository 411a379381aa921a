// The viewer's side of a live connection to a host: the QUIC connection with the client's
// settings (the host opens the three streams, the client opens none), the ready markers, and
// the Control, Video and Input channels.
//
// Runs on the io_context the caller passes; like the transport it is used from that context's
// thread only.
#pragma once

#include <netinet/in.h>

#include <array>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "client/net/client_tls.h"
#include "core/protocol/wire.h"
#include "core/transport/message_channel.h"
#include "core/transport/quic_connection.h"
#include "core/transport/transport_timings.h"

namespace tw::client {

struct ClientConnectionOptions {
  ClientTlsOptions tls;
  // Local address to send from; empty binds the wildcard address.
  std::string localAddress;
  std::uint16_t localPort = 0;
  // How many bidirectional streams the host may open (3 on a live connection, 0 for pairing).
  std::uint64_t hostStreams = 3;
  bool keepAlive = true;
  transport::TransportTimings timings;
  // Largest STREAM frame payload the client sends; 0 leaves it to QUIC.
  std::size_t maxStreamFrameBytes = 0;
};

enum class ClientError {
  Setup,            // socket or TLS setup failed
  HandshakeFailed,  // the host refused or closed the connection during the handshake
  HostKeyMismatch,  // the host's certificate does not carry the pinned key
  TimedOut,
  BadPreamble,  // a stream did not begin with the ready marker of the expected channel
  ConnectionLost,
};

// A connection created but not yet started: its socket does not read until finish(), so a
// caller can hold back the host's answers.
struct PendingConnection {
  std::shared_ptr<transport::UdpEndpoint> endpoint;
  std::shared_ptr<transport::QuicConnection> connection;
  std::shared_ptr<ClientTls> tls;
  transport::TransportTimings timings;
};

class ClientConnection {
 public:
  [[nodiscard]] static std::expected<PendingConnection, ClientError> prepare(
      asio::io_context& io, const sockaddr_storage& host, const ClientConnectionOptions& options);
  // Starts the socket and waits until the handshake is confirmed.
  static asio::awaitable<std::expected<ClientConnection, ClientError>> finish(
      PendingConnection pending, transport::Clock::time_point deadline);
  static asio::awaitable<std::expected<ClientConnection, ClientError>> connect(
      asio::io_context& io, const sockaddr_storage& host, const ClientConnectionOptions& options,
      std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Accepts the host's three streams and checks that they carry the ready markers of
  // Control, Video and Input, in that order.
  asio::awaitable<std::expected<void, ClientError>> readReadyMarkers(
      std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Available after readReadyMarkers.
  [[nodiscard]] transport::MessageChannel& channel(protocol::Channel kind) {
    return *channels_[static_cast<std::size_t>(kind)];
  }
  [[nodiscard]] std::int64_t streamId(protocol::Channel kind) const {
    return streamIds_[static_cast<std::size_t>(kind)];
  }

  void close(std::uint64_t applicationCode) { connection_->close(applicationCode); }
  // Waits up to `limit` for the connection to close; the record says how.
  asio::awaitable<std::optional<transport::CloseRecord>> waitClosed(
      std::chrono::milliseconds limit);
  [[nodiscard]] transport::QuicConnection& connection() { return *connection_; }
  [[nodiscard]] const std::shared_ptr<transport::QuicConnection>& sharedConnection() const {
    return connection_;
  }
  [[nodiscard]] ClientTls& tls() { return *tls_; }
  [[nodiscard]] const transport::TransportTimings& timings() const { return timings_; }

 private:
  explicit ClientConnection(PendingConnection pending)
      : connection_(std::move(pending.connection)),
        tls_(std::move(pending.tls)),
        timings_(pending.timings) {}

  std::shared_ptr<transport::QuicConnection> connection_;
  std::shared_ptr<ClientTls> tls_;
  transport::TransportTimings timings_;
  std::array<std::int64_t, 3> streamIds_{-1, -1, -1};
  std::array<std::optional<transport::MessageChannel>, 3> channels_;
};

}  // namespace tw::client
