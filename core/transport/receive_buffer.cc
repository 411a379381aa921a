/*
 * Stores bytes in a ring that is allocated on the first append and grows by doubling, never past
 * the limit.
 */
#include "core/transport/receive_buffer.h"

#include <algorithm>
#include <cstring>

namespace tw::transport {
namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

bool ReceiveBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  // size_ never exceeds limit_, so the subtraction cannot wrap, and an oversized append leaves the
  // buffer untouched.
  if (bytes.size() > limit_ - size_) return false;
  if (size_ + bytes.size() > capacity_) grow(size_ + bytes.size());
  // The copy may wrap. Example: capacity 4096, head 4000, size 50 gives tail 4050; 100 bytes then
  // go as 46 at the end and 54 at the start.
  const std::size_t tail = (head_ + size_) % capacity_;
  const std::size_t first = std::min(bytes.size(), capacity_ - tail);
  std::memcpy(data_.get() + tail, bytes.data(), first);
  std::memcpy(data_.get(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
  return true;
}

std::size_t ReceiveBuffer::read(std::span<std::uint8_t> destination) {
  const std::size_t count = std::min(destination.size(), size_);
  if (count == 0) return 0;
  const std::size_t first = std::min(count, capacity_ - head_);
  std::memcpy(destination.data(), data_.get() + head_, first);
  std::memcpy(destination.data() + first, data_.get(), count - first);
  head_ = (head_ + count) % capacity_;
  size_ -= count;
  // Restarting at zero lets the next append land in one piece.
  if (size_ == 0) head_ = 0;
  return count;
}

void ReceiveBuffer::grow(std::size_t needed) {
  // Example: an empty buffer taking 100 bytes gets max(100, 0, 4096) = 4096. The limit caps
  // growth, and append has already checked that the bytes fit under it.
  const std::size_t capacity = std::min(limit_, std::max({needed, 2 * capacity_, kFirstCapacity}));
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  const std::size_t held = size_;
  // read is reused to linearise the old ring into the new array. With no old array, size_ is 0 and
  // read returns before its modulo.
  read({data.get(), held});
  data_ = std::move(data);
  capacity_ = capacity;
  head_ = 0;
  size_ = held;
}

}  // namespace tw::transport
