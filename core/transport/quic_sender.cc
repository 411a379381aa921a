/*
 * Builds one connection's outgoing packets with ngtcp2_conn_writev_stream, choosing streams in
 * turn, and groups packets of equal size for one destination into batches for segmented sends.
 * pump writes until ngtcp2 has nothing more or the send quantum is used, passing each finished
 * batch to flush. When the socket returns WouldBlock, the sender becomes blocked: that batch and
 * every later one are copied into blocked_batches_ until resume sends them all in order.
 * stream_blocked_ lasts for a single pump.
 */
#include "core/transport/quic_sender.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/transport/quic_stream.h"
#include "core/transport/quic_values.h"

namespace tw::transport {
namespace {

constexpr std::size_t kMaxVecs = 16;
constexpr std::size_t kMaxBatchPackets = 64;
// These cap one segmented send. With 1,200-byte packets, 65,000 / 1,200 gives 54 packets per
// batch; with 1,000-byte packets, 65 is capped to 64.
constexpr std::size_t kMaxBatchBytes = 65'000;

}  // namespace

QuicSender::QuicSender(std::size_t max_stream_frame_bytes)
    : max_stream_frame_bytes_(max_stream_frame_bytes == 0 ? SIZE_MAX : max_stream_frame_bytes) {}

QuicStream* QuicSender::next_stream(ngtcp2_conn* conn, std::span<QuicStream* const> streams) {
  const std::size_t count = streams.size();
  if (count == 0) return nullptr;
  const bool connection_credit = ngtcp2_conn_get_max_data_left(conn) > 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = (round_robin_ + i) % count;
    QuicStream* stream = streams[index];
    if (!stream->wants_to_send() ||
        std::ranges::find(stream_blocked_, stream) != stream_blocked_.end()) {
      continue;
    }
    // A stream with unsent bytes is skipped when the connection or the stream has no flow-control
    // credit left. A stream without unsent bytes may still be chosen without credit, for example
    // to send only its FIN.
    if (stream->has_unsent_bytes() &&
        (!connection_credit || ngtcp2_conn_get_max_stream_data_left(conn, stream->id()) == 0)) {
      continue;
    }
    // Channels take turns packet by packet, so a large video frame never holds up the input
    // stream.
    round_robin_ = (index + 1) % count;
    return stream;
  }
  return nullptr;
}

int QuicSender::pump(ngtcp2_conn* conn, std::span<QuicStream* const> streams,
                     UdpEndpoint& endpoint) {
  const ngtcp2_tstamp now = quic_timestamp();
  const std::size_t max_packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
  const std::size_t max_batch =
      std::max<std::size_t>(1, std::min(kMaxBatchPackets, kMaxBatchBytes / max_packet));
  const std::size_t quantum_packets =
      std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn) / max_packet);
  buffer_.resize(max_packet * max_batch);
  stream_blocked_.clear();

  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  Batch batch;
  std::size_t total_packets = 0;
  bool stop = false;

  while (!stop && total_packets < quantum_packets) {
    QuicStream* stream = next_stream(conn, streams);
    std::array<ngtcp2_vec, kMaxVecs> vecs{};
    QuicStream::Frame frame;
    // Asking for more lets ngtcp2 fill the rest of a packet with other streams' frames. A stream
    // id of -1 writes no stream data, only the connection's other frames.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::int64_t stream_id = -1;
    if (stream != nullptr) {
      stream_id = stream->id();
      frame = stream->next_frame(vecs, max_stream_frame_bytes_);
      if (frame.fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize accepted = -1;
    std::uint8_t* dest = buffer_.data() + batch.bytes;
    const ngtcp2_ssize written =
        ngtcp2_conn_writev_stream(conn, &storage.path, &info, dest, max_packet, &accepted, flags,
                                  stream_id, vecs.data(), frame.vec_count, now);
    // A negative count means the frame did not go into the packet at all.
    if (stream != nullptr && accepted >= 0) {
      stream->on_sent(static_cast<std::size_t>(accepted), frame.fin);
    }
    if (written < 0) {
      // The packet still has room, and batch.bytes is unchanged, so the next stream's frame is
      // written into the same packet.
      if (written == NGTCP2_ERR_WRITE_MORE) continue;
      if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // next_stream skips this stream for the rest of this pump.
        stream_blocked_.push_back(stream);
        continue;
      }
      if (written == NGTCP2_ERR_STREAM_SHUT_WR) {
        stream->close_write();
        continue;
      }
      // Any other error ends the connection and is passed to the caller.
      return static_cast<int>(written);
    }
    // 0 means ngtcp2 has nothing more to send now.
    if (written == 0) break;
    const auto size = static_cast<std::size_t>(written);
    ++total_packets;
    const PeerAddress packet_remote = peer_address(storage.path.remote);
    if (batch.count > 0 && (size > batch.segment || !same_address(packet_remote, batch.remote))) {
      // A larger packet cannot follow a shorter one in a segmented send, and one send has one
      // destination.
      if (!flush(endpoint, {buffer_.data(), batch.bytes}, batch.segment, batch.remote)) {
        stop = true;
      }
      // The new packet was written after the old batch; it moves to the front of the buffer to
      // start the next batch. flush copies a batch it keeps, so overwriting the buffer here is
      // fine.
      std::memmove(buffer_.data(), dest, size);
      batch = {};
    }
    if (batch.count == 0) {
      batch.segment = size;
      batch.remote = packet_remote;
    }
    batch.bytes += size;
    ++batch.count;
    // A shorter packet ends a segmented send.
    if (size < batch.segment || batch.count == max_batch || stop) {
      if (!flush(endpoint, {buffer_.data(), batch.bytes}, batch.segment, batch.remote)) {
        stop = true;
      }
      batch.bytes = 0;
      batch.count = 0;
    }
  }
  // The result is not needed: the loop is over, and a blocked batch is kept for resume.
  if (batch.count > 0) flush(endpoint, {buffer_.data(), batch.bytes}, batch.segment, batch.remote);
  // Records the send time for ngtcp2's pacing.
  ngtcp2_conn_update_pkt_tx_time(conn, now);
  return 0;
}

bool QuicSender::flush(UdpEndpoint& endpoint, std::span<const std::uint8_t> bytes,
                       std::size_t segment_size, const PeerAddress& remote) {
  // Once blocked, new batches queue behind the ones held back, so packets leave in the order they
  // were written.
  if (!blocked_) {
    const UdpEndpoint::SendResult result = endpoint.send(remote, bytes, segment_size);
    // A datagram the socket refuses for good is lost; QUIC recovery sends its contents again or
    // the idle timeout ends the connection.
    if (result != UdpEndpoint::SendResult::WouldBlock) return true;
    blocked_ = true;
  }
  // The bytes are copied because buffer_ is reused by the next pump.
  blocked_batches_.push_back(
      {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), segment_size, remote});
  return false;
}

bool QuicSender::resume(UdpEndpoint& endpoint) {
  while (!blocked_batches_.empty()) {
    const BlockedBatch& batch = blocked_batches_.front();
    if (endpoint.send(batch.remote, batch.bytes, batch.segment_size) ==
        UdpEndpoint::SendResult::WouldBlock) {
      // The batch that would block stays at the front, and the sender stays blocked.
      return false;
    }
    blocked_batches_.pop_front();
  }
  blocked_ = false;
  return true;
}

}  // namespace tw::transport
