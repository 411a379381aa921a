/*
 * Unit tests for the NAL byte-stream helpers. They cover turning length-prefixed units into Annex
 * B form, splitting Annex B streams into units, sorting a unit's header byte into picture,
 * parameter set or dropped for each codec, and removing emulation-prevention bytes. They also
 * check that building a codec configuration record refuses incomplete or malformed parameter sets.
 * Most tests are tables of cases. SCOPED_TRACE tags each check with its case name. Every refusal
 * must carry HardwareVideoEncoderError::invalidOutput.
 */
#include <gtest/gtest.h>

#include "host/kit/encoder/codec_configuration.h"
#include "host/kit/encoder/nal_units.h"

namespace tw::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each length prefix is replaced by a four-byte start code 00 00 00 01. In "one unit", the prefix
// 00 00 00 02 read with lengthSize 4 gives 2, so 0xAA 0xBB follows the start code. Only lengthSize
// 1 and 4 appear among the accepted cases; 0 and 5 are refused. Empty input is refused, while a
// prefix of zero yields a bare start code.
TEST(AnnexBFromLengthPrefixed, ConvertsOrRefuses) {
  struct Case {
    const char* name;
    Bytes input;
    int lengthSize;
    std::optional<Bytes> output;  // nullopt: invalidOutput
  };
  const Case cases[] = {
      {"one unit", {0, 0, 0, 2, 0xAA, 0xBB}, 4, Bytes{0, 0, 0, 1, 0xAA, 0xBB}},
      {"length past the end", {0, 0, 0, 5, 0xAA}, 4, std::nullopt},
      {"two units",
       {0, 0, 0, 1, 0x11, 0, 0, 0, 2, 0x22, 0x33},
       4,
       Bytes{0, 0, 0, 1, 0x11, 0, 0, 0, 1, 0x22, 0x33}},
      {"zero length", {0, 0, 0, 0}, 4, Bytes{0, 0, 0, 1}},
      {"length cut short", {0, 0, 0, 1, 0x11, 0, 0}, 4, std::nullopt},
      {"empty", {}, 4, std::nullopt},
      {"one-byte lengths",
       {2, 0xAA, 0xBB, 1, 0xCC},
       1,
       Bytes{0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}},
      {"length size 0", {0, 0, 0, 1, 0xAA}, 0, std::nullopt},
      {"length size 5", {0, 0, 0, 0, 1, 0xAA}, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = annexBFromLengthPrefixed(c.input, c.lengthSize);
    if (c.output) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.output);
    } else {
      // error() is only read after the assertion has shown that the result holds an error rather
      // than a value.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), HardwareVideoEncoderError::invalidOutput);
    }
  }
}

TEST(SplitAnnexB, FindsUnitsBehindBothStartCodeLengths) {
  // The leading 0xFF comes before any start code and must be skipped. The units sit behind both a
  // four-byte and a three-byte start code, and the last unit ends in two trailing zero bytes.
  const Bytes stream = {0xFF, 0, 0, 0, 1,    0x67, 0x42, 0,    0,    1, 0x68, 0xCE,
                        0,    0, 0, 1, 0x65, 0x00, 0x00, 0x03, 0x01, 0, 0};
  // The units are ranges over the stream, so each one is copied into Bytes before it is compared.
  const auto units = splitAnnexB(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 0x42}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 0xCE}));
  // Emulation prevention stays (it is part of the unit); trailing zeros do not.
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 0x00, 0x00, 0x03, 0x01}));
  // Input without a start code yields no unit. A start code with nothing after it yields none
  // either.
  EXPECT_TRUE(splitAnnexB(Bytes{0xAA, 0xBB}).empty());
  EXPECT_TRUE(splitAnnexB(Bytes{0, 0, 1}).empty());
}

// For H.264 the type is the low five bits of the header, so 0x65 & 0x1F = 5. For HEVC it is the
// six bits after the first, so 0x40 >> 1 = 32 and 0x26 >> 1 = 19.
TEST(NalRole, KeepsPicturesMovesParameterSetsDropsTheRest) {
  struct Case {
    HardwareVideoCodec codec;
    std::uint8_t header;
    NalRole role;
  };
  const Case cases[] = {
      {HardwareVideoCodec::h264, 0x65, NalRole::picture},       // IDR slice
      {HardwareVideoCodec::h264, 0x41, NalRole::picture},       // slice
      {HardwareVideoCodec::h264, 0x67, NalRole::parameterSet},  // SPS
      {HardwareVideoCodec::h264, 0x68, NalRole::parameterSet},  // PPS
      {HardwareVideoCodec::h264, 0x06, NalRole::dropped},       // SEI
      {HardwareVideoCodec::h264, 0x09, NalRole::dropped},       // delimiter
      {HardwareVideoCodec::hevc, 0x26, NalRole::picture},       // IDR_W_RADL
      {HardwareVideoCodec::hevc, 0x02, NalRole::picture},       // TRAIL_R
      {HardwareVideoCodec::hevc, 0x40, NalRole::parameterSet},  // VPS
      {HardwareVideoCodec::hevc, 0x42, NalRole::parameterSet},  // SPS
      {HardwareVideoCodec::hevc, 0x44, NalRole::parameterSet},  // PPS
      {HardwareVideoCodec::hevc, 0x4E, NalRole::dropped},       // prefix SEI
      {HardwareVideoCodec::hevc, 0x46, NalRole::dropped},       // delimiter
  };
  for (const auto& c : cases) {
    // The second byte 0x01 completes HEVC's two-byte header. H.264 treats it as payload.
    const Bytes unit = {c.header, 0x01};
    // The header is streamed as an int so that a failure names the byte in decimal rather than as
    // a raw character.
    EXPECT_EQ(nalRole(c.codec, unit), c.role) << int(c.header);
  }
}

TEST(RbspFromNal, RemovesEmulationPreventionOnly) {
  // An 03 is removed only when two zeros come before it. In 00 00 03 00 03, the first 03 goes. The
  // count of zeros then starts again, so the last 03 follows a single zero and stays.
  EXPECT_EQ(rbspFromNal(Bytes{0, 0, 3, 1, 0, 0, 3, 0, 3}), (Bytes{0, 0, 1, 0, 0, 0, 3}));
  // Here 03 follows only one zero, so nothing is removed, and the trailing zeros remain.
  EXPECT_EQ(rbspFromNal(Bytes{0, 3, 0, 0}), (Bytes{0, 3, 0, 0}));
}

TEST(CodecConfiguration, RefusesIncompleteOrBrokenParameterSets) {
  // After the 0x67 header, the profile byte 0x42 is 66 (Baseline). The High case below uses 0x64,
  // which is 100.
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0x80};
  const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
  struct Case {
    const char* name;
    HardwareVideoCodec codec;
    std::vector<Bytes> sets;
  };
  const Case cases[] = {
      {"no PPS", HardwareVideoCodec::h264, {sps}},
      {"no SPS", HardwareVideoCodec::h264, {pps}},
      {"SPS cut short", HardwareVideoCodec::h264, {{0x67, 0x42, 0xC0}, pps}},
      // High profile needs chroma format and bit depths, which are missing here.
      {"High SPS cut short", HardwareVideoCodec::h264, {{0x67, 0x64, 0x00, 0x1F, 0x80}, pps}},
      {"HEVC without VPS", HardwareVideoCodec::hevc, {{0x42, 0x01}, {0x44, 0x01}}},
      {"HEVC SPS cut short",
       HardwareVideoCodec::hevc,
       {{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01, 0x01}, {0x44, 0x01, 0xC1}}},
      {"nothing", HardwareVideoCodec::h264, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case here must be refused, each for what its set list lacks or cuts short.
    auto record = buildCodecConfiguration(c.codec, c.sets);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), HardwareVideoEncoderError::invalidOutput);
  }
  // The same SPS and PPS together are accepted, so the refusals above come from what each case
  // removes, not from these bytes.
  EXPECT_TRUE(buildCodecConfiguration(HardwareVideoCodec::h264, std::vector<Bytes>{sps, pps}));
}

}  // namespace
}  // namespace tw::host
