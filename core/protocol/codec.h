// The compact primitive encoding of message bodies and pairing records.
//
// ByteWriter and ByteReader offer the same field operations, so one description
// of a record's fields (a template over the two) serves sizing, writing and reading:
//
//   template <class IO, class R> void fields(IO& io, R& r) { io.u64(r.request_id); ... }
//
// A ByteWriter without a buffer only counts, which gives the exact body size before
// the single allocation. A ByteReader fails sticky: after the first failure every
// operation is a no-op and ok() stays false.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/protocol/message.h"

namespace tw::protocol {

// Markers of the variable-length integer encoding.
inline constexpr std::uint8_t kVarint16 = 0xFB;
inline constexpr std::uint8_t kVarint32 = 0xFC;
inline constexpr std::uint8_t kVarint64 = 0xFD;
inline constexpr std::uint8_t kVarint128 = 0xFE;
inline constexpr std::uint8_t kLargestDirectValue = 250;

// What a sequence element reserves from the decode budget before it is read.
inline constexpr std::size_t kReserveProtocolVersion = 2;
inline constexpr std::size_t kReserveVideoCapability = 2;
inline constexpr std::size_t kReserveInputKind = 1;
inline constexpr std::size_t kReserveWindowRef = 48;

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::span<const std::uint8_t> bytes);

class ByteWriter {
 public:
  // Counts only.
  ByteWriter() = default;
  // Writes into `out`, which the caller sized with a counting pass.
  explicit ByteWriter(std::uint8_t* out) : out_(out) {}

  [[nodiscard]] std::size_t size() const { return pos_; }

  void u8(std::uint8_t v) { put(&v, 1); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u16(std::uint16_t v) { varint(v); }
  void u32(std::uint32_t v) { varint(v); }
  void i32(std::int32_t v) {
    // Zigzag: n >= 0 becomes 2n, n < 0 becomes -2n - 1.
    const auto n = static_cast<std::uint32_t>(v);
    u32((n << 1) ^ (v < 0 ? 0xFFFF'FFFFu : 0u));
  }
  void u64(std::uint64_t v) { varint(v); }
  void u128(const Uint128& v);
  template <class E>
  void enumeration(E v) {
    u32(static_cast<std::uint32_t>(v));
  }
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& write_value) {
    boolean(v.has_value());
    if (v) write_value(*v);
  }
  void string(const std::string& v) { blob(v.data(), v.size()); }
  void bytes(const Bytes& v) { blob(v.data(), v.size()); }
  // A fixed-size byte array: its raw bytes, no length prefix.
  template <std::size_t N>
  void fixed(const std::array<std::uint8_t, N>& v) {
    put(v.data(), N);
  }
  template <class T, class F>
  void sequence(const std::vector<T>& v, std::size_t /*reservation*/, F&& write_element) {
    u64(v.size());
    for (const T& element : v) write_element(element);
  }

 private:
  void varint(std::uint64_t v);
  void blob(const void* data, std::size_t n) {
    u64(n);
    put(data, n);
  }
  void put(const void* data, std::size_t n) {
    if (out_ != nullptr && n != 0) std::memcpy(out_ + pos_, data, n);
    pos_ += n;
  }

  std::uint8_t* out_ = nullptr;
  std::size_t pos_ = 0;
};

class ByteReader {
 public:
  // Reads without a decode budget (pairing records).
  explicit ByteReader(std::span<const std::uint8_t> input) : input_(input) {}
  // Reads with a decode budget: the claimed bytes may never exceed `budget`.
  ByteReader(std::span<const std::uint8_t> input, std::size_t budget)
      : input_(input), budget_(budget) {}

  [[nodiscard]] bool ok() const { return ok_; }
  // True when every byte was consumed and nothing failed.
  [[nodiscard]] bool finished() const { return ok_ && pos_ == input_.size(); }
  [[nodiscard]] std::size_t remaining() const { return input_.size() - pos_; }
  void fail() { ok_ = false; }

  void u8(std::uint8_t& v);
  void boolean(bool& v);
  void u16(std::uint16_t& v) { v = static_cast<std::uint16_t>(varint(kVarint32, 2)); }
  void u32(std::uint32_t& v) { v = static_cast<std::uint32_t>(varint(kVarint64, 4)); }
  void i32(std::int32_t& v) {
    std::uint32_t z = 0;
    u32(z);
    v = static_cast<std::int32_t>((z >> 1) ^ (0u - (z & 1u)));
  }
  void u64(std::uint64_t& v) { v = varint(kVarint128, 8); }
  void u128(Uint128& v);
  template <class E>
  void enumeration(E& v) {
    std::uint32_t n = 0;
    u32(n);
    if (n >= kEnumCount<E>) fail();
    v = ok_ ? static_cast<E>(n) : E{};
  }
  template <class T, class F>
  void optional(std::optional<T>& v, F&& read_value) {
    bool present = false;
    boolean(present);
    v.reset();
    if (!ok_ || !present) return;
    T value{};
    read_value(value);
    if (ok_) v = std::move(value);
  }
  void string(std::string& v);
  void bytes(Bytes& v);
  template <std::size_t N>
  void fixed(std::array<std::uint8_t, N>& v) {
    const std::uint8_t* p = nullptr;
    if (claim(N) && take(N, p)) {
      std::memcpy(v.data(), p, N);
    } else {
      v.fill(0);
    }
  }
  template <class T, class F>
  void sequence(std::vector<T>& v, std::size_t reservation, F&& read_element) {
    v.clear();
    std::uint64_t count = 0;
    u64(count);
    if (!ok_) return;
    // Claim every element's reservation up front, so a count too large for the budget
    // is refused before any storage is reserved for it.
    if (budget_ && count > (*budget_ - claimed_) / reservation) return fail();
    claim(count * reservation);
    // Each element takes at least one byte, which bounds the reservation without a budget.
    v.reserve(std::min<std::uint64_t>(count, remaining()));
    for (std::uint64_t i = 0; i < count && ok_; ++i) {
      release(reservation);
      T element{};
      read_element(element);
      if (ok_) v.push_back(std::move(element));
    }
  }

 private:
  std::uint64_t varint(std::uint8_t first_refused_marker, std::size_t claim_bytes);
  // Reads a length prefix, claims and returns the n bytes that follow it.
  std::span<const std::uint8_t> blob();
  bool claim(std::uint64_t n);
  void release(std::size_t n) { claimed_ -= n; }
  bool take(std::size_t n, const std::uint8_t*& data);

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> budget_;
  std::size_t claimed_ = 0;
  bool ok_ = true;
};

}  // namespace tw::protocol
