// The packets a QuicConnection sends: which stream goes next, how ngtcp2 packs them, and how
// they leave in segmented (GSO) batches or wait for a socket that would block.
//
// Runs on the connection's thread.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "core/transport/udp_endpoint.h"

namespace tw::transport {

class QuicStream;

class QuicSender {
 public:
  // `max_stream_frame_bytes` caps the payload of one STREAM frame; 0 leaves it to QUIC.
  explicit QuicSender(std::size_t max_stream_frame_bytes);

  // Writes the packets ngtcp2 has for `streams` now, up to its send quantum, and hands them to
  // `endpoint`. 0, or the ngtcp2 error that ends the connection (the packets of the batch not
  // yet sent are dropped then). Call only while not blocked().
  int pump(ngtcp2_conn* conn, std::span<QuicStream* const> streams, UdpEndpoint& endpoint);

  // The socket refused a batch; the batches since wait for it to become writable.
  [[nodiscard]] bool blocked() const { return blocked_; }
  // Sends the waiting batches; true once all have left and pump() may run again.
  bool resume(UdpEndpoint& endpoint);

 private:
  struct Batch {
    std::size_t bytes = 0;
    std::size_t count = 0;
    std::size_t segment = 0;
    // Packets go where ngtcp2 says: after the peer's address changed (a NAT rebinding, a
    // migration) that is the new path, and probes may go to either.
    PeerAddress remote;
  };
  struct BlockedBatch {
    std::vector<std::uint8_t> bytes;
    std::size_t segment_size;
    PeerAddress remote;
  };

  QuicStream* next_stream(ngtcp2_conn* conn, std::span<QuicStream* const> streams);
  // Sends one batch, or keeps it while the socket blocks; false once blocked.
  bool flush(UdpEndpoint& endpoint, std::span<const std::uint8_t> bytes, std::size_t segment_size,
             const PeerAddress& remote);

  std::size_t max_stream_frame_bytes_;
  std::size_t round_robin_ = 0;
  // Streams whose flow-control window filled during this pump.
  std::vector<const QuicStream*> stream_blocked_;
  std::vector<std::uint8_t> buffer_;
  std::deque<BlockedBatch> blocked_batches_;
  bool blocked_ = false;
};

}  // namespace tw::transport
