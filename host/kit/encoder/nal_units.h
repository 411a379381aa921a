// NAL unit framing: Annex B byte streams and 4-byte length-prefixed units.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/encoder/hardware_video_encoder_error.h"

namespace tw::host {

using NalUnit = std::span<const std::uint8_t>;

// The NAL units of an Annex B stream (3- or 4-byte start codes), without start codes and
// without the zero bytes that trail a unit. Bytes before the first start code are ignored.
[[nodiscard]] std::vector<NalUnit> splitAnnexB(std::span<const std::uint8_t> stream);

// The Annex B form of NAL units each behind an n-byte big-endian length (n 1 to 4): every
// unit after 00 00 00 01. invalidOutput for an empty input, n outside 1 to 4, or a length
// that runs past the end. A zero length yields a start code with nothing after it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, HardwareVideoEncoderError>
annexBFromLengthPrefixed(std::span<const std::uint8_t> data, int lengthSize = 4);

// Appends the unit after its 4-byte big-endian length.
void appendLengthPrefixed(std::vector<std::uint8_t>& out, NalUnit unit);

// The unit type from the NAL header (H.264: 5 bits; HEVC: 6 bits); -1 for an empty unit.
[[nodiscard]] int nalUnitType(HardwareVideoCodec codec, NalUnit unit);

enum class NalRole : std::uint8_t { picture, parameterSet, dropped };

// Parameter sets (SPS, PPS; HEVC also VPS) travel in the configuration record; delimiters,
// SEI (the encoders' version banners among them) and filler are dropped; the rest is
// picture data.
[[nodiscard]] NalRole nalRole(HardwareVideoCodec codec, NalUnit unit);

// The payload without emulation-prevention bytes (00 00 03 -> 00 00).
[[nodiscard]] std::vector<std::uint8_t> rbspFromNal(std::span<const std::uint8_t> payload);

}  // namespace tw::host
