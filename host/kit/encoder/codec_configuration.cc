/*
 * Builds the avcC or hvcC decoder configuration record from a codec's parameter-set NAL units.
 * buildCodecConfiguration picks the builder. Each builder groups the units by NAL type, keeping
 * their input order, and parses the first SPS for profile, chroma format and bit depths. It then
 * writes the record big-endian, with 16-bit counts or lengths in front of each copied unit. The
 * SPS parsers skip the NAL header, take the RBSP through rbspFromNal, read it with BitReader, and
 * test for overrun once, after all reads.
 */
#include "host/kit/encoder/codec_configuration.h"

#include <algorithm>
#include <array>

#include "host/kit/encoder/bit_reader.h"
#include "host/kit/encoder/nal_units.h"

namespace tw::host {
namespace {

constexpr auto kInvalidOutput = HardwareVideoEncoderError::invalidOutput;

// Profiles whose SPS carries chroma format and bit depths (and whose avcC carries them too).
constexpr std::array<std::uint8_t, 14> kH264HighProfiles = {100, 110, 122, 244, 44,  83,  86,
                                                            118, 128, 138, 139, 134, 135, 144};

bool isH264HighProfile(std::uint8_t profile) {
  return std::find(kH264HighProfiles.begin(), kH264HighProfiles.end(), profile) !=
         kH264HighProfiles.end();
}

// Writes the low 16 bits big-endian; callers check unit sizes against 0xFFFF before calling.
void putU16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

using ByteStrings = std::span<const std::vector<std::uint8_t>>;

// Returns pointers into `sets`, valid only while that span's vectors live.
std::vector<const std::vector<std::uint8_t>*> unitsOfType(HardwareVideoCodec codec,
                                                          ByteStrings sets, int type) {
  std::vector<const std::vector<std::uint8_t>*> found;
  for (const auto& set : sets) {
    if (nalUnitType(codec, set) == type) found.push_back(&set);
  }
  return found;
}

std::expected<std::vector<std::uint8_t>, HardwareVideoEncoderError> buildAvcC(ByteStrings sets) {
  const auto sps = unitsOfType(HardwareVideoCodec::h264, sets, 7);
  const auto pps = unitsOfType(HardwareVideoCodec::h264, sets, 8);
  // The record counts SPS in 5 bits and PPS in 8.
  if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) {
    return std::unexpected(kInvalidOutput);
  }
  auto info = parseH264Sps(*sps.front());
  if (!info) return std::unexpected(info.error());

  std::vector<std::uint8_t> out{1, info->profileIdc, info->constraintFlags, info->levelIdc,
                                0xFF};  // reserved 6 bits, 4-byte lengths
  // Three reserved one-bits plus the 5-bit count: one SPS gives 0xE1.
  out.push_back(static_cast<std::uint8_t>(0xE0 | sps.size()));
  for (const auto* unit : sps) {
    if (unit->size() > 0xFFFF) return std::unexpected(kInvalidOutput);
    putU16(out, unit->size());
    out.insert(out.end(), unit->begin(), unit->end());
  }
  out.push_back(static_cast<std::uint8_t>(pps.size()));
  for (const auto* unit : pps) {
    if (unit->size() > 0xFFFF) return std::unexpected(kInvalidOutput);
    putU16(out, unit->size());
    out.insert(out.end(), unit->begin(), unit->end());
  }
  // The four trailing bytes are written only for the profiles listed in the table, mirroring the
  // parser's condition.
  if (isH264HighProfile(info->profileIdc)) {
    out.push_back(static_cast<std::uint8_t>(0xFC | (info->chromaFormatIdc & 0x03)));
    out.push_back(static_cast<std::uint8_t>(0xF8 | (info->bitDepthLumaMinus8 & 0x07)));
    out.push_back(static_cast<std::uint8_t>(0xF8 | (info->bitDepthChromaMinus8 & 0x07)));
    out.push_back(0);  // no SPS extensions
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, HardwareVideoEncoderError> buildHvcC(ByteStrings sets) {
  constexpr std::array<int, 3> kArrayTypes = {32, 33, 34};  // VPS, SPS, PPS
  std::array<std::vector<const std::vector<std::uint8_t>*>, 3> arrays;
  for (std::size_t i = 0; i < kArrayTypes.size(); ++i) {
    arrays[i] = unitsOfType(HardwareVideoCodec::hevc, sets, kArrayTypes[i]);
    // Each of the three kinds must occur at least once.
    if (arrays[i].empty() || arrays[i].size() > 0xFFFF) return std::unexpected(kInvalidOutput);
  }
  auto info = parseHevcSps(*arrays[1].front());
  if (!info) return std::unexpected(info.error());

  std::vector<std::uint8_t> out;
  out.reserve(64);
  out.push_back(1);  // configurationVersion
  // Copies the 12 bytes of the general profile, tier and level exactly as they appear in the SPS.
  out.insert(out.end(), std::begin(info->generalProfileTierLevel),
             std::end(info->generalProfileTierLevel));
  out.push_back(0xF0);  // reserved 4 bits, min_spatial_segmentation_idc 0 (unknown)
  out.push_back(0x00);
  out.push_back(0xFC);  // parallelismType 0 (unknown)
  out.push_back(static_cast<std::uint8_t>(0xFC | (info->chromaFormatIdc & 0x03)));
  out.push_back(static_cast<std::uint8_t>(0xF8 | (info->bitDepthLumaMinus8 & 0x07)));
  out.push_back(static_cast<std::uint8_t>(0xF8 | (info->bitDepthChromaMinus8 & 0x07)));
  out.push_back(0);  // avgFrameRate unspecified
  out.push_back(0);
  // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3.
  out.push_back(static_cast<std::uint8_t>(((info->maxSubLayersMinus1 + 1) & 0x07) << 3 |
                                          (info->temporalIdNesting ? 0x04 : 0x00) | 0x03));
  out.push_back(static_cast<std::uint8_t>(arrays.size()));
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    // array_completeness: every parameter set of this kind is in the record.
    out.push_back(static_cast<std::uint8_t>(0x80 | kArrayTypes[i]));
    putU16(out, arrays[i].size());
    for (const auto* unit : arrays[i]) {
      if (unit->size() > 0xFFFF) return std::unexpected(kInvalidOutput);
      putU16(out, unit->size());
      out.insert(out.end(), unit->begin(), unit->end());
    }
  }
  return out;
}

}  // namespace

std::expected<H264SequenceInfo, HardwareVideoEncoderError> parseH264Sps(
    std::span<const std::uint8_t> unit) {
  // At least the header byte plus the profile, constraint and level bytes must be present.
  if (unit.size() < 4 || nalUnitType(HardwareVideoCodec::h264, unit) != 7) {
    return std::unexpected(kInvalidOutput);
  }
  // The first byte is the one-byte H.264 NAL header.
  const auto rbsp = rbspFromNal(unit.subspan(1));
  BitReader reader(rbsp);
  H264SequenceInfo info;
  info.profileIdc = static_cast<std::uint8_t>(reader.bits(8));
  info.constraintFlags = static_cast<std::uint8_t>(reader.bits(8));
  info.levelIdc = static_cast<std::uint8_t>(reader.bits(8));
  // seq_parameter_set_id is read only to advance the reader, and is bounded at 31.
  if (reader.unsignedExpGolomb() > 31) return std::unexpected(kInvalidOutput);
  if (isH264HighProfile(info.profileIdc)) {
    info.chromaFormatIdc = reader.unsignedExpGolomb();
    if (info.chromaFormatIdc > 3) return std::unexpected(kInvalidOutput);
    if (info.chromaFormatIdc == 3) reader.bit();  // separate_colour_plane_flag
    info.bitDepthLumaMinus8 = reader.unsignedExpGolomb();
    info.bitDepthChromaMinus8 = reader.unsignedExpGolomb();
    if (info.bitDepthLumaMinus8 > 6 || info.bitDepthChromaMinus8 > 6) {
      return std::unexpected(kInvalidOutput);
    }
  }
  // This single check covers every read above, since BitReader returns zeros after an overrun.
  if (reader.overrun()) return std::unexpected(kInvalidOutput);
  return info;
}

std::expected<HevcSequenceInfo, HardwareVideoEncoderError> parseHevcSps(
    std::span<const std::uint8_t> unit) {
  if (unit.size() < 16 || nalUnitType(HardwareVideoCodec::hevc, unit) != 33) {
    return std::unexpected(kInvalidOutput);
  }
  // HEVC NAL headers are two bytes. The 13 RBSP bytes are one byte of id, sub-layer count and
  // nesting flag, followed by 12 bytes of general profile, tier and level.
  const auto rbsp = rbspFromNal(unit.subspan(2));
  if (rbsp.size() < 13) return std::unexpected(kInvalidOutput);
  BitReader reader(rbsp);
  HevcSequenceInfo info;
  reader.bits(4);  // sps_video_parameter_set_id
  info.maxSubLayersMinus1 = static_cast<std::uint8_t>(reader.bits(3));
  if (info.maxSubLayersMinus1 > 6) return std::unexpected(kInvalidOutput);
  info.temporalIdNesting = reader.bit() != 0;
  // The general part of profile_tier_level is byte-aligned here: 96 bits.
  std::copy(rbsp.begin() + 1, rbsp.begin() + 13, std::begin(info.generalProfileTierLevel));
  reader.skip(96);
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (int i = 0; i < info.maxSubLayersMinus1; ++i) {
    profilePresent[i] = reader.bit() != 0;
    levelPresent[i] = reader.bit() != 0;
  }
  if (info.maxSubLayersMinus1 > 0) {
    // Once sub-layers exist, the sub-layer flag pairs are padded to eight entries with 2 bits
    // each.
    for (int i = info.maxSubLayersMinus1; i < 8; ++i) reader.bits(2);  // reserved_zero_2bits
  }
  for (int i = 0; i < info.maxSubLayersMinus1; ++i) {
    // A present sub-layer profile takes 88 bits, and a present level takes 8 bits.
    if (profilePresent[i]) reader.skip(88);
    if (levelPresent[i]) reader.skip(8);
  }
  if (reader.unsignedExpGolomb() > 15) return std::unexpected(kInvalidOutput);  // sps id
  info.chromaFormatIdc = reader.unsignedExpGolomb();
  if (info.chromaFormatIdc > 3) return std::unexpected(kInvalidOutput);
  if (info.chromaFormatIdc == 3) reader.bit();  // separate_colour_plane_flag
  reader.unsignedExpGolomb();                   // pic_width_in_luma_samples
  reader.unsignedExpGolomb();                   // pic_height_in_luma_samples
  if (reader.bit() != 0) {                      // conformance_window_flag
    for (int i = 0; i < 4; ++i) reader.unsignedExpGolomb();
  }
  info.bitDepthLumaMinus8 = reader.unsignedExpGolomb();
  info.bitDepthChromaMinus8 = reader.unsignedExpGolomb();
  // The bit-depth offsets allowed here reach 7, against 6 in the H.264 parser.
  if (info.bitDepthLumaMinus8 > 7 || info.bitDepthChromaMinus8 > 7 || reader.overrun()) {
    return std::unexpected(kInvalidOutput);
  }
  return info;
}

std::expected<std::vector<std::uint8_t>, HardwareVideoEncoderError> buildCodecConfiguration(
    HardwareVideoCodec codec, std::span<const std::vector<std::uint8_t>> parameterSets) {
  // Every codec other than h264 takes the HEVC path.
  return codec == HardwareVideoCodec::h264 ? buildAvcC(parameterSets) : buildHvcC(parameterSets);
}

}  // namespace tw::host
