// The tablet side of a live connection, for tests: the client library's connection
// (it lets the host open three streams and opens none), plus ways to misbehave on purpose.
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
#include <span>
#include <string>
#include <vector>

#include "client/net/client_connection.h"
#include "core/protocol/wire.h"
#include "core/security/spki_pin.h"
#include "core/transport/message_channel.h"
#include "core/transport/quic_connection.h"
#include "core/transport/transport_timings.h"
#include "tests/security/test_certificates.h"

namespace tw::test {

struct TestClientOptions {
  security::testing::TestCertificate certificate = security::testing::make_client_certificate();
  // When set, the host's certificate must carry this pin.
  std::optional<security::SpkiPin> host_pin;
  // nullopt offers no application protocol at all.
  std::optional<std::string> application_protocol = "tellwind/1";
  // The client ignores everything the host sends for this long after its first
  // flight, which stretches its handshake.
  std::chrono::milliseconds handshake_stall{0};
  // How many bidirectional streams the host may open (3 for a well-behaved client).
  std::uint64_t host_streams = 3;
  bool keep_alive = true;
  transport::TransportTimings timings;
  std::uint16_t local_port = 0;
  // Largest STREAM frame payload the client sends; 0 leaves it to QUIC.
  std::size_t max_stream_frame_bytes = 0;
};

// Setup, HandshakeFailed, TimedOut, BadPreamble, ConnectionLost.
using ClientError = client::ClientError;

// Sends, from 10.77.0.2, one datagram shaped like a client's first Initial packet (long header,
// QUIC v1, fresh connection ids, 1,200 bytes) whose protected part is random bytes: a stray or
// spoofed packet that an endpoint must not mistake for a tablet. False if it could not be sent.
bool send_stray_initial(const sockaddr_storage& host);

// The first datagram a genuine client with `options` sends (its Initial, with ALPN and
// certificate offer, padded to 1,200 bytes or more), captured on the way out and never sent to
// a host: each call makes a new one, with fresh connection ids. Empty if none was captured.
std::vector<std::uint8_t> genuine_first_datagram(asio::io_context& runtime,
                                                 const TestClientOptions& options);

// Sends `datagram` to `host` with the source address `source` (any address inside the test's
// network namespace, whether some interface holds it or not) and `source_port`, as an
// attacker spoofing its address would. False if it could not be sent.
bool send_spoofed(std::span<const std::uint8_t> datagram, const char* source,
                  std::uint16_t source_port, const sockaddr_storage& host);

class TestClient {
 public:
  // Connects from 10.77.0.2 and waits until the host has confirmed the handshake.
  static asio::awaitable<std::expected<TestClient, ClientError>> connect(
      asio::io_context& runtime, const sockaddr_storage& host, TestClientOptions options,
      std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Accepts the host's three streams and checks that they carry the ready
  // markers of Control, Video and Input, in that order.
  asio::awaitable<std::expected<void, ClientError>> read_ready_markers(
      std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Client-side channels; available after read_ready_markers.
  [[nodiscard]] transport::MessageChannel& channel(protocol::Channel kind) {
    return conn_.channel(kind);
  }

  // Misbehaviour: raw bytes on a channel's stream, ending its send half, and
  // opening a stream of its own (refused when the host allows none).
  asio::awaitable<transport::IoStatus> send_raw(protocol::Channel kind,
                                                std::vector<std::uint8_t> bytes);
  asio::awaitable<transport::IoStatus> finish(protocol::Channel kind);
  [[nodiscard]] std::expected<std::int64_t, transport::IoStatus> open_own_stream();

  // Moves the connection to a fresh socket on another port of 10.77.0.2, as a NAT rebinding
  // would; the old socket is closed. False if the connection refused to move.
  bool rebind(asio::io_context& runtime);

  void close(std::uint64_t application_code) { conn_.close(application_code); }
  // Waits up to `limit` for the connection to close; the record says how.
  asio::awaitable<std::optional<transport::CloseRecord>> wait_closed(
      std::chrono::milliseconds limit);
  [[nodiscard]] transport::QuicConnection& connection() { return conn_.connection(); }

 private:
  explicit TestClient(client::ClientConnection conn) : conn_(std::move(conn)) {}

  client::ClientConnection conn_;
};

}  // namespace tw::test
