/*
 * Owns the non-blocking UDP socket shared by the connections. Reads drain the socket in batches
 * through recvmmsg. Each datagram is routed by its destination connection ID to a registered
 * connection, dropped if the ID was recently retired, or passed to the incoming handler. Once a
 * batch is routed, each connection it touched gets one after_receive call. Sends use UDP
 * segmentation offload while it works and fall back to one datagram per sendmmsg entry.
 */
#include "core/transport/udp_endpoint.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/transport/fault_hook.h"
#include "core/transport/quic_connection.h"

#ifndef UDP_SEGMENT
// Supplies the socket option number when the system headers lack it.
#define UDP_SEGMENT 103
#endif

namespace tw::transport {

std::optional<asio::ip::udp::endpoint> to_udp_endpoint(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    // address_v4 takes a host-order integer, hence ntohl; the IPv6 branch keeps the scope id.
    return asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(in.sin_addr.s_addr)),
                                   ntohs(in.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
    return asio::ip::udp::endpoint(asio::ip::address_v6(bytes, in6.sin6_scope_id),
                                   ntohs(in6.sin6_port));
  }
  return std::nullopt;
}
namespace {

constexpr std::size_t kReceiveSlots = 32;
// Each slot fits the largest accepted datagram; receive_buffer_ holds all 32 slots back to back.
constexpr std::size_t kReceiveSlotSize = kMaxReceivedDatagram;
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

std::string id_key(std::span<const std::uint8_t> id) {
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

}  // namespace

std::expected<std::shared_ptr<UdpEndpoint>, std::error_code> UdpEndpoint::open(
    asio::io_context& io, const asio::ip::udp::endpoint& local) {
  asio::ip::udp::socket socket(io);
  asio::error_code ec;
  socket.open(local.protocol(), ec);
  // Non-blocking mode lets sendmsg and sendmmsg return EAGAIN instead of stalling the thread.
  if (!ec) socket.non_blocking(true, ec);
  if (!ec) socket.bind(local, ec);
  if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));
  // Larger kernel buffers keep bursts of a full congestion window from being dropped.
  const int fd = socket.native_handle();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  // A shared_ptr is required because arm_receive relies on weak_from_this, which is empty for an
  // object not owned by one.
  return std::shared_ptr<UdpEndpoint>(new UdpEndpoint(std::move(socket)));
}

UdpEndpoint::UdpEndpoint(asio::ip::udp::socket socket)
    : socket_(std::move(socket)), receive_buffer_(kReceiveSlots * kReceiveSlotSize) {
  // getsockname reads the buffer size from local_.length and writes back the address's real
  // length.
  local_.length = sizeof local_.storage;
  ::getsockname(socket_.native_handle(), reinterpret_cast<sockaddr*>(&local_.storage),
                &local_.length);
}

UdpEndpoint::~UdpEndpoint() {
  asio::error_code ignored;
  // Closing cancels pending waits, whose handlers then see an error and return without touching
  // the object.
  socket_.close(ignored);
}

std::expected<asio::ip::udp::endpoint, std::error_code> UdpEndpoint::local_endpoint() const {
  asio::error_code ec;
  auto endpoint = socket_.local_endpoint(ec);
  if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));
  return endpoint;
}

void UdpEndpoint::start() { arm_receive(); }

void UdpEndpoint::arm_receive() {
  socket_.async_wait(asio::ip::udp::socket::wait_read,
                     [weak = weak_from_this()](const asio::error_code& ec) {
                       if (ec) return;
                       if (auto self = weak.lock()) {
                         self->receive_batch();
                         self->arm_receive();
                       }
                     });
}

void UdpEndpoint::receive_batch() {
  testing::run_fault_hook(testing::FaultSite::DatagramReceive);
  std::array<mmsghdr, kReceiveSlots> messages{};
  std::array<iovec, kReceiveSlots> vectors{};
  std::array<PeerAddress, kReceiveSlots> peers{};
  std::vector<std::shared_ptr<QuicConnection>> touched;
  for (;;) {
    // Headers are rebuilt each round because recvmmsg overwrites msg_namelen, msg_flags and
    // msg_len.
    for (std::size_t i = 0; i < kReceiveSlots; ++i) {
      vectors[i] = {receive_buffer_.data() + i * kReceiveSlotSize, kReceiveSlotSize};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &peers[i].storage;
      messages[i].msg_hdr.msg_namelen = sizeof peers[i].storage;
    }
    const int count =
        ::recvmmsg(socket_.native_handle(), messages.data(), kReceiveSlots, MSG_DONTWAIT, nullptr);
    if (count <= 0) break;
    for (int i = 0; i < count; ++i) {
      // A datagram larger than its slot arrives cut off and is dropped.
      if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
      peers[i].length = messages[i].msg_hdr.msg_namelen;
      dispatch({receive_buffer_.data() + i * kReceiveSlotSize, messages[i].msg_len}, peers[i],
               touched);
    }
    // A short batch means the socket is drained. A full one may leave more queued, so the loop
    // reads again.
    if (static_cast<std::size_t>(count) < kReceiveSlots) break;
  }
  // Each connection answers once per batch, so acknowledgements and stream data
  // leave in as few packets as possible.
  for (auto& conn : touched) conn->after_receive();
}

void UdpEndpoint::dispatch(std::span<const std::uint8_t> datagram, const PeerAddress& remote,
                           std::vector<std::shared_ptr<QuicConnection>>& touched) {
  ngtcp2_version_cid vc{};
  const int rv =
      ngtcp2_pkt_decode_version_cid(&vc, datagram.data(), datagram.size(), kConnectionIdLength);
  if (rv != 0) return;  // undecodable, or a version we would have to negotiate: dropped
  auto found = connections_.find(id_key({vc.dcid, vc.dcidlen}));
  if (found != connections_.end()) {
    // An entry whose connection has gone drops the datagram without involving the incoming
    // handler.
    if (auto conn = found->second.lock()) {
      conn->on_datagram(datagram, remote);
      if (std::find(touched.begin(), touched.end(), conn) == touched.end()) {
        touched.push_back(std::move(conn));
      }
    }
    return;
  }
  auto retired = retired_.find(id_key({vc.dcid, vc.dcidlen}));
  if (retired != retired_.end()) {
    // A retired ID silences its datagrams until the deadline. Afterwards the entry is erased and
    // the packet is handled as unknown.
    if (std::chrono::steady_clock::now() < retired->second) return;
    retired_.erase(retired);
  }
  if (auto handler = incoming_.lock()) handler->on_unknown_packet(datagram, remote);
}

void UdpEndpoint::add_connection_id(std::span<const std::uint8_t> id,
                                    std::weak_ptr<QuicConnection> conn) {
  connections_[id_key(id)] = std::move(conn);
}

void UdpEndpoint::remove_connection_id(std::span<const std::uint8_t> id) {
  connections_.erase(id_key(id));
}

void UdpEndpoint::retire_connection_ids(const std::vector<std::vector<std::uint8_t>>& ids,
                                        std::chrono::steady_clock::time_point until) {
  const auto now = std::chrono::steady_clock::now();
  // Expired entries are pruned on each retirement, so the map does not keep growing.
  std::erase_if(retired_, [now](const auto& entry) { return entry.second <= now; });
  for (const auto& id : ids) {
    connections_.erase(id_key(id));
    retired_[id_key(id)] = until;
  }
}

UdpEndpoint::SendResult UdpEndpoint::send(const PeerAddress& remote,
                                          std::span<const std::uint8_t> bytes,
                                          std::size_t segment_size) {
  // Segmentation is used only when the bytes span more than one segment.
  if (bytes.size() > segment_size && gso_usable_) {
    const SendResult result = send_segmented(remote, bytes, segment_size);
    if (result != SendResult::Failed) return result;
    // The kernel or the device cannot segment UDP: send packet by packet from now on.
    gso_usable_ = false;
  }
  return send_each(remote, bytes, segment_size);
}

UdpEndpoint::SendResult UdpEndpoint::send_segmented(const PeerAddress& remote,
                                                    std::span<const std::uint8_t> bytes,
                                                    std::size_t segment_size) {
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  // The buffer holds one control message carrying the 16-bit segment size, aligned as the CMSG
  // macros require.
  alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(std::uint16_t))> control{};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(remote.get());
  message.msg_namelen = remote.length;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto segment = static_cast<std::uint16_t>(segment_size);
  std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
  for (;;) {
    const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, 0);
    if (sent >= 0) return SendResult::Sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::WouldBlock;
    return SendResult::Failed;
  }
}

UdpEndpoint::SendResult UdpEndpoint::send_each(const PeerAddress& remote,
                                               std::span<const std::uint8_t> bytes,
                                               std::size_t segment_size) {
  constexpr std::size_t kBatch = 64;
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    std::size_t count = 0;
    // Example: 3000 bytes with segment size 1200 become datagrams of 1200, 1200 and 600. At most
    // 64 go in each sendmmsg call.
    for (std::size_t at = offset; at < bytes.size() && count < kBatch; at += segment_size) {
      vectors[count] = {const_cast<std::uint8_t*>(bytes.data()) + at,
                        std::min(segment_size, bytes.size() - at)};
      messages[count] = {};
      messages[count].msg_hdr.msg_name = const_cast<sockaddr*>(remote.get());
      messages[count].msg_hdr.msg_namelen = remote.length;
      messages[count].msg_hdr.msg_iov = &vectors[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      ++count;
    }
    const int sent =
        ::sendmmsg(socket_.native_handle(), messages.data(), static_cast<unsigned>(count), 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // Packets that cannot leave now are lost to QUIC and sent again by its recovery.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Returning WouldBlock only when nothing left tells the caller to wait. After partial
        // progress the rest is dropped instead.
        return offset == 0 ? SendResult::WouldBlock : SendResult::Sent;
      }
      return SendResult::Failed;
    }
    // sendmmsg may send fewer messages than given; the offset moves past only those, and the next
    // round rebuilds from there.
    for (int i = 0; i < sent; ++i) offset += vectors[static_cast<std::size_t>(i)].iov_len;
  }
  return SendResult::Sent;
}

void UdpEndpoint::wait_writable(std::function<void()> ready) {
  socket_.async_wait(asio::ip::udp::socket::wait_write,
                     [ready = std::move(ready)](const asio::error_code& ec) {
                       // When the socket closes, the wait is cancelled and ready is never called.
                       if (!ec) ready();
                     });
}

}  // namespace tw::transport
