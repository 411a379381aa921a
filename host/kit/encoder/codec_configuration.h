// Codec configuration records (avcC, hvcC) built from the stream's own parameter sets.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/encoder/hardware_video_encoder_error.h"

namespace tw::host {

// What the avcC record repeats from an H.264 SPS.
struct H264SequenceInfo {
  std::uint8_t profileIdc = 0;
  std::uint8_t constraintFlags = 0;
  std::uint8_t levelIdc = 0;
  std::uint32_t chromaFormatIdc = 1;
  std::uint32_t bitDepthLumaMinus8 = 0;
  std::uint32_t bitDepthChromaMinus8 = 0;
};

// What the hvcC record repeats from an HEVC SPS.
struct HevcSequenceInfo {
  std::uint8_t maxSubLayersMinus1 = 0;
  bool temporalIdNesting = false;
  // general_profile_space .. general_level_idc exactly as coded: 12 bytes.
  std::uint8_t generalProfileTierLevel[12] = {};
  std::uint32_t chromaFormatIdc = 1;
  std::uint32_t bitDepthLumaMinus8 = 0;
  std::uint32_t bitDepthChromaMinus8 = 0;
};

// The unit includes its NAL header. invalidOutput when it is not an SPS or is cut short.
[[nodiscard]] std::expected<H264SequenceInfo, HardwareVideoEncoderError> parseH264Sps(
    std::span<const std::uint8_t> unit);
[[nodiscard]] std::expected<HevcSequenceInfo, HardwareVideoEncoderError> parseHevcSps(
    std::span<const std::uint8_t> unit);

// The parameter sets in stream order (H.264: SPS and PPS; HEVC: VPS, SPS and PPS, each at
// least once) become an avcC or hvcC record with 4-byte NAL lengths. invalidOutput when a
// kind is missing, the SPS does not parse, or a unit is longer than 65,535 bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, HardwareVideoEncoderError>
buildCodecConfiguration(HardwareVideoCodec codec,
                        std::span<const std::vector<std::uint8_t>> parameterSets);

}  // namespace tw::host
