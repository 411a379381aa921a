/*
 * Test-side tools for a connection host: helpers that send a randomised long-header Initial
 * datagram, capture the first datagram a real client sends, or send bytes from a forged IPv4
 * source, and TestClient, which wraps a client::ClientConnection. connect() copies
 * TestClientOptions into connection options, runs prepare, optionally stalls, then runs finish
 * against one deadline. The other members forward to the wrapped connection with a frame_io
 * deadline or the caller's limit.
 */
#include "tests/support/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <random>

#include "tests/support/network_namespace.h"

namespace tw::test {

using transport::Clock;
using transport::IoStatus;

// Layout: first byte, four fixed bytes, two random 8-byte connection IDs each after a length byte,
// an empty token, a two-byte length, random filler. Bytes before the length: 1 + 4 + 2 × 9 + 1 =
// 24, so remaining = 1200 − 24 − 2 = 1174 (0x496), written as 0x44 0x96, and the filler brings the
// datagram to exactly 1200.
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
  // A fresh socket on an ephemeral port of kClientAddress; a failed open or bind, or a host with
  // no UDP endpoint, returns false without sending.
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4(kClientAddress), 0), ec);
  const auto target = transport::to_udp_endpoint(host);
  if (ec || !target) return false;
  socket.send_to(asio::buffer(datagram), *target, 0, ec);
  return !ec;
}

// The capture socket's own port becomes the client's target, so the client's first datagram lands
// here; the pending connection is dropped when the function returns.
std::vector<std::uint8_t> genuine_first_datagram(asio::io_context& runtime,
                                                 const TestClientOptions& options) {
  // A socket of our own stands in for the host: the client's first flight leaves at once.
  asio::io_context io;
  asio::ip::udp::socket capture(io);
  asio::error_code ec;
  capture.open(asio::ip::udp::v4(), ec);
  if (!ec) capture.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4(kClientAddress), 0), ec);
  if (ec) return {};
  const auto bound = capture.local_endpoint(ec);
  if (ec) return {};
  client::ClientConnectionOptions connection_options;
  connection_options.tls.certificateDer = options.certificate.certificate_der;
  connection_options.tls.privateKeyDer = options.certificate.private_key_der;
  connection_options.tls.applicationProtocol = options.application_protocol;
  connection_options.localAddress = kClientAddress;
  connection_options.timings = options.timings;
  auto pending = client::ClientConnection::prepare(
      runtime, ipv4_address(kClientAddress, bound.port()), connection_options);
  if (!pending) return {};
  std::vector<std::uint8_t> datagram(2048);
  // The flight was sent inside prepare; it waits in the socket's queue.
  capture.non_blocking(true, ec);
  const std::size_t received = capture.receive(asio::buffer(datagram), 0, ec);
  if (ec) return {};
  datagram.resize(received);
  return datagram;
}

// IPv4 only: both addresses are passed with sockaddr_in's size. True only when the option, the
// bind and a full-length send all succeed; the socket is closed either way.
bool send_spoofed(std::span<const std::uint8_t> datagram, const char* source,
                  std::uint16_t source_port, const sockaddr_storage& host) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A transparent socket may bind and send from an address no interface holds (root only).
  const int on = 1;
  bool sent = ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on) == 0;
  const sockaddr_storage from = ipv4_address(source, source_port);
  sent = sent && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(sockaddr_in)) == 0;
  sent = sent &&
         ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&host),
                  sizeof(sockaddr_in)) == static_cast<ssize_t>(datagram.size());
  ::close(fd);
  return sent;
}

asio::awaitable<std::expected<TestClient, ClientError>> TestClient::connect(
    asio::io_context& runtime, const sockaddr_storage& host, TestClientOptions options,
    std::chrono::milliseconds limit) {
  // Fixed before prepare, so a handshake stall is spent out of the same limit.
  const auto deadline = Clock::now() + limit;
  client::ClientConnectionOptions connection_options;
  connection_options.tls.certificateDer = options.certificate.certificate_der;
  connection_options.tls.privateKeyDer = options.certificate.private_key_der;
  // Without a pin, hostPin keeps its default.
  if (options.host_pin) connection_options.tls.hostPin = options.host_pin->bytes();
  connection_options.tls.applicationProtocol = options.application_protocol;
  connection_options.localAddress = kClientAddress;
  connection_options.localPort = options.local_port;
  connection_options.hostStreams = options.host_streams;
  connection_options.keepAlive = options.keep_alive;
  connection_options.timings = options.timings;
  connection_options.maxStreamFrameBytes = options.max_stream_frame_bytes;
  auto pending = client::ClientConnection::prepare(runtime, host, connection_options);
  if (!pending) co_return std::unexpected(pending.error());
  if (options.handshake_stall.count() > 0) {
    // The socket queues the host's answers meanwhile; the stalled client reads
    // them only afterwards.
    asio::steady_timer stall(runtime, options.handshake_stall);
    co_await stall.async_wait(asio::use_awaitable);
  }
  auto connected = co_await client::ClientConnection::finish(std::move(*pending), deadline);
  if (!connected) co_return std::unexpected(connected.error());
  co_return TestClient(std::move(*connected));
}

asio::awaitable<std::expected<void, ClientError>> TestClient::read_ready_markers(
    std::chrono::milliseconds limit) {
  co_return co_await conn_.readReadyMarkers(limit);
}

// Each write, like each finish below, gets a deadline frame_io after the call, taken from the
// connection's own timings.
asio::awaitable<IoStatus> TestClient::send_raw(protocol::Channel kind,
                                               std::vector<std::uint8_t> bytes) {
  co_return co_await conn_.connection().write(conn_.streamId(kind), std::move(bytes),
                                              Clock::now() + conn_.timings().frame_io);
}

asio::awaitable<IoStatus> TestClient::finish(protocol::Channel kind) {
  co_return co_await conn_.connection().finish(conn_.streamId(kind),
                                               Clock::now() + conn_.timings().frame_io);
}

// Moves the connection to a new socket on a fresh ephemeral port of the same address; only a 0
// from migrate counts as success.
bool TestClient::rebind(asio::io_context& runtime) {
  auto endpoint = transport::UdpEndpoint::open(
      runtime, asio::ip::udp::endpoint(asio::ip::make_address_v4(kClientAddress), 0));
  if (!endpoint) return false;
  (*endpoint)->start();
  return conn_.connection().migrate(std::move(*endpoint)) == 0;
}

std::expected<std::int64_t, IoStatus> TestClient::open_own_stream() {
  return conn_.connection().try_open_stream();
}

asio::awaitable<std::optional<transport::CloseRecord>> TestClient::wait_closed(
    std::chrono::milliseconds limit) {
  co_return co_await conn_.waitClosed(limit);
}

}  // namespace tw::test
