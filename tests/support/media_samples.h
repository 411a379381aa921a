// Hand-made video samples for tests that need encoded video without an encoder: NAL units,
// length-prefixed frame data and the decoder configuration records (avcC, hvcC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw::test {

using SampleBytes = std::vector<std::uint8_t>;

// Frame data of exactly `total_size` bytes (at least 5): one NAL unit behind its 4-byte
// big-endian length, every byte after the prefix `fill` (0x65 reads as an IDR slice header).
inline SampleBytes length_prefixed_nal(std::size_t total_size, std::uint8_t fill = 0x65) {
  SampleBytes data(total_size, fill);
  const auto length = static_cast<std::uint32_t>(total_size - 4);
  data[0] = static_cast<std::uint8_t>(length >> 24);
  data[1] = static_cast<std::uint8_t>(length >> 16);
  data[2] = static_cast<std::uint8_t>(length >> 8);
  data[3] = static_cast<std::uint8_t>(length);
  return data;
}

// NAL unit of H.264 type `type` (one header byte and a payload byte).
inline SampleBytes avc_nal(std::uint8_t type) {
  return {static_cast<std::uint8_t>(0x60 | type), 0xAA};
}

// NAL unit of HEVC type `type` (two header bytes and a payload byte).
inline SampleBytes hevc_nal(std::uint8_t type) {
  return {static_cast<std::uint8_t>(type << 1), 0x01, 0xAA};
}

namespace detail {
inline void put16(SampleBytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
}  // namespace detail

// An avcC record; `extension` is appended after the picture parameter sets as is.
inline SampleBytes avcc(std::uint8_t profile, const std::vector<SampleBytes>& sps,
                        const std::vector<SampleBytes>& pps, const SampleBytes& extension = {}) {
  SampleBytes out = {0x01, profile, 0x00, 0x1F, 0xFF, static_cast<std::uint8_t>(0xE0 | sps.size())};
  for (const SampleBytes& unit : sps) {
    detail::put16(out, unit.size());
    out.insert(out.end(), unit.begin(), unit.end());
  }
  out.push_back(static_cast<std::uint8_t>(pps.size()));
  for (const SampleBytes& unit : pps) {
    detail::put16(out, unit.size());
    out.insert(out.end(), unit.begin(), unit.end());
  }
  out.insert(out.end(), extension.begin(), extension.end());
  return out;
}

// The smallest well-formed avcC: Baseline, one SPS, one PPS.
inline SampleBytes valid_avcc() { return avcc(66, {avc_nal(7)}, {avc_nal(8)}); }

struct HevcArray {
  std::uint8_t header;  // array_completeness bit, reserved bit and NAL type
  std::vector<SampleBytes> units;
};

inline SampleBytes hvcc(const std::vector<HevcArray>& arrays) {
  SampleBytes out(23, 0x00);
  out[0] = 0x01;
  out[13] = 0xF0;
  out[15] = 0xFC;
  out[16] = 0xFD;
  out[17] = 0xF8;
  out[18] = 0xF8;
  out[21] = 0x0F;
  out[22] = static_cast<std::uint8_t>(arrays.size());
  for (const HevcArray& array : arrays) {
    out.push_back(array.header);
    detail::put16(out, array.units.size());
    for (const SampleBytes& unit : array.units) {
      detail::put16(out, unit.size());
      out.insert(out.end(), unit.begin(), unit.end());
    }
  }
  return out;
}

// The smallest well-formed hvcC: complete VPS, SPS and PPS arrays of one unit each.
inline SampleBytes valid_hvcc() {
  return hvcc({{0xA0, {hevc_nal(32)}}, {0xA1, {hevc_nal(33)}}, {0xA2, {hevc_nal(34)}}});
}

}  // namespace tw::test
