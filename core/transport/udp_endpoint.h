// The UDP socket of a QUIC endpoint and the routing of its datagrams to connections.
#pragma once

#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tw::transport {

// The asio endpoint of an IPv4 or IPv6 socket address; nullopt for any other family.
[[nodiscard]] std::optional<asio::ip::udp::endpoint> to_udp_endpoint(
    const sockaddr_storage& address);

class QuicConnection;

// Length of every connection id this endpoint issues; short-header packets
// carry no length, so routing depends on it.
inline constexpr std::size_t kConnectionIdLength = 18;

// The largest datagram the endpoint receives whole; longer ones are dropped as truncated.
inline constexpr std::size_t kMaxReceivedDatagram = 2048;

struct PeerAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Receives the first packets of connections nobody knows yet (server side).
class IncomingPacketHandler {
 public:
  virtual ~IncomingPacketHandler() = default;
  virtual void on_unknown_packet(std::span<const std::uint8_t> datagram,
                                 const PeerAddress& remote) = 0;
};

class UdpEndpoint : public std::enable_shared_from_this<UdpEndpoint> {
 public:
  enum class SendResult { Sent, WouldBlock, Failed };

  static std::expected<std::shared_ptr<UdpEndpoint>, std::error_code> open(
      asio::io_context& io, const asio::ip::udp::endpoint& local);
  ~UdpEndpoint();

  [[nodiscard]] asio::any_io_executor executor() { return socket_.get_executor(); }
  [[nodiscard]] std::expected<asio::ip::udp::endpoint, std::error_code> local_endpoint() const;
  [[nodiscard]] const PeerAddress& local_address() const { return local_; }
  [[nodiscard]] int native_handle() { return socket_.native_handle(); }

  // Starts the receive loop; it holds the endpoint only weakly.
  void start();
  void set_incoming_handler(std::weak_ptr<IncomingPacketHandler> handler) {
    incoming_ = std::move(handler);
  }

  void add_connection_id(std::span<const std::uint8_t> id, std::weak_ptr<QuicConnection> conn);
  void remove_connection_id(std::span<const std::uint8_t> id);
  // Packets for these ids are dropped until `until`, so that late packets of
  // a closed connection never look like a new connection attempt.
  void retire_connection_ids(const std::vector<std::vector<std::uint8_t>>& ids,
                             std::chrono::steady_clock::time_point until);

  // Sends `bytes` as packets of `segment_size` bytes (the last may be shorter),
  // in one system call where the kernel segments UDP itself.
  SendResult send(const PeerAddress& remote, std::span<const std::uint8_t> bytes,
                  std::size_t segment_size);
  // Calls `ready` once the socket can take more datagrams.
  void wait_writable(std::function<void()> ready);

 private:
  explicit UdpEndpoint(asio::ip::udp::socket socket);
  void arm_receive();
  void receive_batch();
  void dispatch(std::span<const std::uint8_t> datagram, const PeerAddress& remote,
                std::vector<std::shared_ptr<QuicConnection>>& touched);
  SendResult send_segmented(const PeerAddress& remote, std::span<const std::uint8_t> bytes,
                            std::size_t segment_size);
  SendResult send_each(const PeerAddress& remote, std::span<const std::uint8_t> bytes,
                       std::size_t segment_size);

  asio::ip::udp::socket socket_;
  PeerAddress local_;
  bool gso_usable_ = true;
  std::weak_ptr<IncomingPacketHandler> incoming_;
  std::unordered_map<std::string, std::weak_ptr<QuicConnection>> connections_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> retired_;
  std::vector<std::uint8_t> receive_buffer_;
};

}  // namespace tw::transport
