// The received, not yet read bytes of one stream: a ring that grows up to a fixed limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tw::transport {

// Bytes cost their own size here whatever the frames they came in: a peer that sends a stream
// as one-byte frames uses no more memory than one that sends it whole. The limit is the
// stream's flow-control window, which the peer cannot exceed while it obeys QUIC.
class ReceiveBuffer {
 public:
  explicit ReceiveBuffer(std::size_t limit) : limit_(limit) {}

  // False, and nothing kept, if the bytes would take the buffer beyond its limit.
  [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);
  // Moves up to `destination.size()` bytes out, oldest first; returns how many.
  std::size_t read(std::span<std::uint8_t> destination);

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  void grow(std::size_t needed);

  std::size_t limit_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tw::transport
