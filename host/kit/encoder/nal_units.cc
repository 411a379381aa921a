/*
 * Moves between Annex B byte streams and length-prefixed units, and classifies units by their
 * header type. splitAnnexB returns views into its input, so its units are valid only while that
 * buffer lives. nalRole sorts each unit into parameter set, dropped or picture data, and
 * rbspFromNal removes emulation prevention bytes.
 */
#include "host/kit/encoder/nal_units.h"

#include <cstddef>

namespace tw::host {

std::vector<NalUnit> splitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<NalUnit> units;
  const std::size_t n = stream.size();
  // Position just after the current unit's start code; n when none seen yet.
  std::size_t unitStart = n;
  auto close = [&](std::size_t end) {
    // Bytes before the first start code, and a start code with nothing after it, produce no unit.
    if (unitStart >= end) return;
    while (end > unitStart && stream[end - 1] == 0) --end;  // trailing_zero_8bits
    if (end > unitStart) units.push_back(stream.subspan(unitStart, end - unitStart));
  };
  std::size_t i = 0;
  while (i + 3 <= n) {
    // A 00 00 00 01 start code matches at its last three bytes, and close trims its leading zero
    // from the previous unit. For example, 00 00 00 01 67 … 00 00 01 68 … gives units starting at
    // 67 and 68.
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      close(i);
      unitStart = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  close(n);
  return units;
}

std::expected<std::vector<std::uint8_t>, HardwareVideoEncoderError> annexBFromLengthPrefixed(
    std::span<const std::uint8_t> data, int lengthSize) {
  // Empty input is invalidOutput rather than an empty result.
  if (lengthSize < 1 || lengthSize > 4 || data.empty()) {
    return std::unexpected(HardwareVideoEncoderError::invalidOutput);
  }
  const auto n = static_cast<std::size_t>(lengthSize);
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + data.size() / 64 + 16);
  std::size_t pos = 0;
  while (pos < data.size()) {
    // A truncated length field or unit body fails the whole conversion; no partial stream is
    // returned.
    if (data.size() - pos < n) return std::unexpected(HardwareVideoEncoderError::invalidOutput);
    std::size_t length = 0;
    // Big-endian: for example, 00 00 01 2C is a length of 300.
    for (std::size_t k = 0; k < n; ++k) length = (length << 8) | data[pos + k];
    pos += n;
    if (data.size() - pos < length) {
      return std::unexpected(HardwareVideoEncoderError::invalidOutput);
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
  }
  return out;
}

void appendLengthPrefixed(std::vector<std::uint8_t>& out, NalUnit unit) {
  // The length is written as 4 big-endian bytes, which annexBFromLengthPrefixed reads with
  // lengthSize 4.
  const auto length = static_cast<std::uint32_t>(unit.size());
  out.push_back(static_cast<std::uint8_t>(length >> 24));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), unit.begin(), unit.end());
}

int nalUnitType(HardwareVideoCodec codec, NalUnit unit) {
  if (unit.empty()) return -1;
  // H.264 takes the low 5 bits of the first header byte, and HEVC takes bits 1–6. For example,
  // 0x67 gives 7 (H.264 SPS) and 0x40 gives 32 (HEVC VPS).
  return codec == HardwareVideoCodec::h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
}

NalRole nalRole(HardwareVideoCodec codec, NalUnit unit) {
  const int type = nalUnitType(codec, unit);
  if (codec == HardwareVideoCodec::h264) {
    switch (type) {
      case 7:  // SPS
      case 8:  // PPS
        return NalRole::parameterSet;
      case 6:   // SEI
      case 9:   // access unit delimiter
      case 10:  // end of sequence
      case 11:  // end of stream
      case 12:  // filler
        return NalRole::dropped;
      default:
        // An empty unit (type -1) is dropped; every type not listed, slices included, counts as
        // picture data.
        return type < 0 ? NalRole::dropped : NalRole::picture;
    }
  }
  switch (type) {
    case 32:  // VPS
    case 33:  // SPS
    case 34:  // PPS
      return NalRole::parameterSet;
    case 35:  // access unit delimiter
    case 36:  // end of sequence
    case 37:  // end of bitstream
    case 38:  // filler
    case 39:  // prefix SEI
    case 40:  // suffix SEI
      return NalRole::dropped;
    default:
      return type < 0 ? NalRole::dropped : NalRole::picture;
  }
}

std::vector<std::uint8_t> rbspFromNal(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  int zeros = 0;
  for (std::uint8_t byte : payload) {
    // After two zeros, a 03 byte is removed and the zero count restarts. For example, 00 00 03 01
    // becomes 00 00 01.
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

}  // namespace tw::host
