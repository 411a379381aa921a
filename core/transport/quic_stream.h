// One bidirectional stream of a QuicConnection: its send half (bytes kept until the peer
// acknowledges them, the FIN from request to acknowledgement) and its receive half.
//
// Runs on the connection's thread. Every state change wakes the waiters it concerns, so the
// connection's operations only wait on the stream's signals and ask it where it stands.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "core/transport/async_signal.h"
#include "core/transport/receive_buffer.h"

namespace tw::transport {

class QuicStream {
 public:
  QuicStream(std::int64_t id, const asio::any_io_executor& executor);
  QuicStream(const QuicStream&) = delete;
  QuicStream& operator=(const QuicStream&) = delete;

  [[nodiscard]] std::int64_t id() const { return id_; }

  // ---- Send half, writer's view

  // Whether the writer may still add bytes: the send half is neither finished nor shut.
  [[nodiscard]] bool accepts_writes() const { return !write_closed_ && !fin_requested_; }
  // Keeps `bytes` until acknowledged; returns the stream offset after them.
  std::uint64_t queue(std::vector<std::uint8_t> bytes);
  void request_fin() { fin_requested_ = true; }
  [[nodiscard]] bool fin_requested() const { return fin_requested_; }
  // Whether QUIC has taken every byte below `offset` into its packets.
  [[nodiscard]] bool sent_through(std::uint64_t offset) const { return sent_offset_ >= offset; }
  [[nodiscard]] bool fin_sent() const { return fin_sent_; }
  // The peer acknowledged every byte written and the FIN.
  [[nodiscard]] bool delivered() const { return fin_acked_ && acked_offset_ >= write_offset_; }
  // The peer stopped the send half, or the stream closed.
  [[nodiscard]] bool write_closed() const { return write_closed_; }

  // ---- Send half, sender's view

  // Whether the stream has bytes or a FIN that have not left yet.
  [[nodiscard]] bool wants_to_send() const;
  [[nodiscard]] bool has_unsent_bytes() const { return sent_offset_ < write_offset_; }
  struct Frame {
    std::size_t vec_count = 0;
    bool fin = false;  // the frame reaches the end of the written bytes and the FIN is due
  };
  // Points `vecs` at the next unsent bytes, at most `budget` of them.
  [[nodiscard]] Frame next_frame(std::span<ngtcp2_vec> vecs, std::size_t budget);
  // QUIC took `accepted` bytes of the frame, and its FIN if the frame carried one.
  void on_sent(std::size_t accepted, bool fin);
  // The peer acknowledged [offset, offset + length); a zero length acknowledges a FIN frame.
  void on_acked(std::uint64_t offset, std::uint64_t length);
  // The send half ends without further bytes: stopped by the peer or shut by QUIC.
  void close_write();

  // ---- Receive half

  // Takes bytes the peer sent; false when they exceed the receive window.
  [[nodiscard]] bool on_received(std::span<const std::uint8_t> bytes, bool fin);
  void on_reset();
  // Moves buffered bytes into `destination`; returns how many.
  std::size_t read(std::span<std::uint8_t> destination) { return inbound_.read(destination); }
  // The peer finished or reset its send half: nothing more will arrive.
  [[nodiscard]] bool input_ended() const { return fin_received_ || reset_received_; }
  [[nodiscard]] bool peer_finished() const { return fin_received_ && !reset_received_; }

  // ---- Both halves

  // QUIC closed the stream: a receive half without FIN counts as reset.
  void on_closed();
  // Wakes every waiter, for a connection that has closed.
  void wake_all();

  AsyncSignal& sent_signal() { return sent_; }
  AsyncSignal& received_signal() { return received_; }
  AsyncSignal& acked_signal() { return acked_; }

 private:
  std::int64_t id_;
  // Send half: bytes stay here until the peer acknowledges them, because ngtcp2 retransmits
  // from the application's memory.
  std::deque<std::vector<std::uint8_t>> send_chunks_;
  std::uint64_t send_base_ = 0;  // stream offset of send_chunks_.front()
  std::uint64_t write_offset_ = 0;
  std::uint64_t sent_offset_ = 0;
  std::uint64_t acked_offset_ = 0;  // every byte below it is acknowledged
  bool fin_requested_ = false;
  bool fin_sent_ = false;
  // The last byte first left in the same frame as the FIN. ngtcp2 keeps the FIN on whichever
  // frame carries the last byte when it splits or merges retransmissions, so an acknowledgement
  // reaching the final size then covers the FIN too.
  bool fin_with_last_byte_ = false;
  bool fin_acked_ = false;
  bool write_closed_ = false;
  // Receive half: bounded by the stream's receive window, however the bytes were framed.
  ReceiveBuffer inbound_;
  bool fin_received_ = false;
  bool reset_received_ = false;

  AsyncSignal sent_;
  AsyncSignal received_;
  AsyncSignal acked_;
};

}  // namespace tw::transport
