/*
 * Keeps one stream's send state as three offsets in one byte space: bytes queued (write_offset_),
 * taken by ngtcp2 (sent_offset_) and acknowledged (acked_offset_). queue stores chunks, next_frame
 * points ngtcp2 at the unsent ones, on_sent moves past what ngtcp2 accepted, and on_acked frees
 * confirmed chunks. Received bytes go into a bounded ring. Each change notifies the signal its
 * waiters use.
 */
#include "core/transport/quic_stream.h"

#include <algorithm>

#include "core/transport/transport_timings.h"

namespace tw::transport {

QuicStream::QuicStream(std::int64_t id, const asio::any_io_executor& executor)
    : id_(id),
      inbound_(kStreamReceiveWindow),
      sent_(executor),
      received_(executor),
      acked_(executor) {}

// Empty vectors are never stored, so each chunk holds at least one byte. The returned offset is
// what a writer later passes to sent_through.
std::uint64_t QuicStream::queue(std::vector<std::uint8_t> bytes) {
  if (!bytes.empty()) {
    write_offset_ += bytes.size();
    send_chunks_.push_back(std::move(bytes));
  }
  return write_offset_;
}

bool QuicStream::wants_to_send() const {
  if (write_closed_) return false;
  return has_unsent_bytes() || (fin_requested_ && !fin_sent_);
}

QuicStream::Frame QuicStream::next_frame(std::span<ngtcp2_vec> vecs, std::size_t budget) {
  Frame frame;
  std::uint64_t offered = 0;
  std::uint64_t chunk_start = send_base_;
  for (auto& chunk : send_chunks_) {
    const std::uint64_t chunk_end = chunk_start + chunk.size();
    if (chunk_end > sent_offset_) {
      // Chunks wholly below sent_offset_ are passed over. Example: send_base_ 0, chunks of 100 and
      // 200 bytes, sent_offset_ 150, budget 1000: the first chunk is passed over and the second
      // gives skip 50, take 150.
      const auto skip = static_cast<std::size_t>(std::max(sent_offset_, chunk_start) - chunk_start);
      const std::size_t take = std::min(chunk.size() - skip, budget);
      vecs[frame.vec_count++] = {chunk.data() + skip, take};
      offered += take;
      budget -= take;
      if (frame.vec_count == vecs.size() || budget == 0) break;
    }
    chunk_start = chunk_end;
  }
  // The FIN goes only with a frame that reaches the end of the written bytes.
  frame.fin = fin_requested_ && sent_offset_ + offered == write_offset_;
  return frame;
}

void QuicStream::on_sent(std::size_t accepted, bool fin) {
  sent_offset_ += accepted;
  // A FIN counts as sent only when it is accepted with the final written byte. Whether that frame
  // also carried data decides how on_acked recognises the FIN's acknowledgement.
  if (fin && sent_offset_ == write_offset_ && !fin_sent_) {
    fin_sent_ = true;
    fin_with_last_byte_ = accepted > 0;
  }
  // Waiters on sent_through are woken only once everything queued has been taken.
  if (sent_offset_ == write_offset_) sent_.notify_all();
}

void QuicStream::on_acked(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t acked = offset + length;
  acked_offset_ = std::max(acked_offset_, acked);
  // ngtcp2 reports an acknowledgement without new data only for a frame carrying the FIN.
  if (fin_sent_ && (length == 0 || (fin_with_last_byte_ && acked >= write_offset_))) {
    fin_acked_ = true;
  }
  acked_.notify_all();
  // A chunk stays until its last byte lies below this acknowledgement's end, so partly
  // acknowledged data is still there for retransmission.
  while (!send_chunks_.empty() && send_base_ + send_chunks_.front().size() <= acked) {
    send_base_ += send_chunks_.front().size();
    send_chunks_.pop_front();
  }
}

void QuicStream::close_write() {
  write_closed_ = true;
  sent_.notify_all();
  acked_.notify_all();
}

bool QuicStream::on_received(std::span<const std::uint8_t> bytes, bool fin) {
  if (!inbound_.append(bytes)) return false;
  if (fin) fin_received_ = true;
  received_.notify_all();
  return true;
}

void QuicStream::on_reset() {
  reset_received_ = true;
  received_.notify_all();
}

void QuicStream::on_closed() {
  write_closed_ = true;
  // A stream closed before its FIN then reports input_ended but not peer_finished.
  if (!fin_received_) reset_received_ = true;
  wake_all();
}

void QuicStream::wake_all() {
  sent_.notify_all();
  received_.notify_all();
  acked_.notify_all();
}

}  // namespace tw::transport
