/*
 * Implements the variable-length integer coding and the reading side of the codec. Values up to
 * 250 take one byte. Larger ones take a marker of 0xFB, 0xFC or 0xFD followed by 2, 4 or 8
 * little-endian bytes, and 0xFE introduces a 16-byte value. Each read first claims its share of
 * the budget and then takes bytes from the input; a failure at either step fails the reader for
 * good.
 */
#include "core/protocol/codec.h"

#include <simdjson.h>

namespace tw::protocol {
namespace {

void store_le(std::uint8_t* out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t load_le(const std::uint8_t* in, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return simdjson::validate_utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Always picks the narrowest form: 251 becomes FB FB 00, and 70000 becomes FC 70 11 01 00.
void ByteWriter::varint(std::uint64_t v) {
  std::uint8_t buf[9];
  std::size_t n = 0;
  if (v <= kLargestDirectValue) {
    buf[0] = static_cast<std::uint8_t>(v);
    n = 1;
  } else if (v <= 0xFFFF) {
    buf[0] = kVarint16;
    store_le(buf + 1, v, 2);
    n = 3;
  } else if (v <= 0xFFFF'FFFF) {
    buf[0] = kVarint32;
    store_le(buf + 1, v, 4);
    n = 5;
  } else {
    buf[0] = kVarint64;
    store_le(buf + 1, v, 8);
    n = 9;
  }
  put(buf, n);
}

void ByteWriter::u128(const Uint128& v) {
  // A value whose high half is zero is coded like a u64, so a small session id stays one byte.
  if (v.high == 0) return varint(v.low);
  std::uint8_t buf[17];
  buf[0] = kVarint128;
  store_le(buf + 1, v.low, 8);
  store_le(buf + 9, v.high, 8);
  put(buf, sizeof buf);
}

bool ByteReader::claim(std::uint64_t n) {
  if (!ok_) return false;
  // Compares n with the remaining budget instead of forming claimed_ + n, so a huge length from
  // the wire cannot wrap the sum.
  if (budget_ && n > *budget_ - claimed_) {
    fail();
    return false;
  }
  claimed_ += n;
  return true;
}

bool ByteReader::take(std::size_t n, const std::uint8_t*& data) {
  if (!ok_ || n > remaining()) {
    fail();
    return false;
  }
  data = input_.data() + pos_;
  pos_ += n;
  return true;
}

void ByteReader::u8(std::uint8_t& v) {
  const std::uint8_t* p = nullptr;
  v = claim(1) && take(1, p) ? *p : 0;
}

void ByteReader::boolean(bool& v) {
  std::uint8_t b = 0;
  u8(b);
  if (b > 1) fail();
  v = ok_ && b == 1;
}

// claim_bytes is a fixed charge for the field whatever width arrives, and first_refused_marker
// caps the width, so a u16 refuses 0xFC and above. Non-minimal forms such as FB 05 00 for 5 are
// accepted.
std::uint64_t ByteReader::varint(std::uint8_t first_refused_marker, std::size_t claim_bytes) {
  const std::uint8_t* p = nullptr;
  if (!claim(claim_bytes) || !take(1, p)) return 0;
  const std::uint8_t marker = *p;
  if (marker <= kLargestDirectValue) return marker;
  if (marker >= first_refused_marker || marker > kVarint64) {
    fail();
    return 0;
  }
  const std::size_t width = marker == kVarint16 ? 2 : marker == kVarint32 ? 4 : 8;
  return take(width, p) ? load_le(p, width) : 0;
}

void ByteReader::u128(Uint128& v) {
  const std::uint8_t* p = nullptr;
  v = {};
  // Charges 16 budget bytes even when the value arrives as one byte; after 0xFE the low half comes
  // first, then the high.
  if (!claim(16) || !take(1, p)) return;
  const std::uint8_t marker = *p;
  if (marker <= kLargestDirectValue) {
    v.low = marker;
  } else if (marker == kVarint128) {
    if (take(16, p)) v = {.high = load_le(p + 8, 8), .low = load_le(p, 8)};
  } else if (marker == 0xFF) {
    fail();
  } else {
    const std::size_t width = marker == kVarint16 ? 2 : marker == kVarint32 ? 4 : 8;
    if (take(width, p)) v.low = load_le(p, width);
  }
}

std::span<const std::uint8_t> ByteReader::blob() {
  std::uint64_t n = 0;
  u64(n);
  const std::uint8_t* p = nullptr;
  // The span points into the input, so it stays valid only while the input buffer lives.
  if (!claim(n) || !take(n, p)) return {};
  return {p, static_cast<std::size_t>(n)};
}

void ByteReader::string(std::string& v) {
  const auto content = blob();
  if (ok_ && !is_valid_utf8(content)) fail();
  if (ok_) {
    v.assign(reinterpret_cast<const char*>(content.data()), content.size());
  } else {
    v.clear();
  }
}

void ByteReader::bytes(Bytes& v) {
  const auto content = blob();
  if (ok_) {
    v.assign(content.begin(), content.end());
  } else {
    v.clear();
  }
}

}  // namespace tw::protocol
