/*
 * Tests validate_codec_config on H.264 (avcC) and HEVC (hvcC) decoder configuration records. The
 * records are built by the shared media sample helpers, or derived from a valid record by changing
 * one byte with `with`. Each table case is a complete record named after the rule it breaks, and
 * its result is compared with the expected one.
 */
#include <gtest/gtest.h>

#include "core/protocol/validation.h"
#include "tests/support/media_samples.h"

namespace tw::protocol {
namespace {

using tw::test::avc_nal;
using tw::test::avcc;
using tw::test::hevc_nal;
using tw::test::hvcc;

// at() throws std::out_of_range for an index past the record instead of writing out of bounds.
Bytes with(Bytes record, std::size_t index, std::uint8_t value) {
  record.at(index) = value;
  return record;
}

TEST(CodecConfig, Avcc) {
  const Bytes baseline = tw::test::valid_avcc();
  const Bytes extension = {0xFD, 0xF8, 0xF9, 0x01, 0x00, 0x02, 0x6D, 0xAA};
  const struct {
    const char* name;
    Bytes record;
    bool valid;
  } cases[] = {
      {"baseline", tw::test::valid_avcc(), true},
      {"two of each", avcc(77, {avc_nal(7), avc_nal(7)}, {avc_nal(8), avc_nal(8)}), true},
      {"profile 66 with trailing bytes",
       avcc(66, {avc_nal(7)}, {avc_nal(8)}, {0xFC, 0xF8, 0xF8, 0x00}), false},
      {"profile 100 with extension", avcc(100, {avc_nal(7)}, {avc_nal(8)}, extension), true},
      {"profile 100 with empty extension",
       avcc(100, {avc_nal(7)}, {avc_nal(8)}, {0xFC, 0xF8, 0xF8, 0x00}), true},
      {"profile 100 with short extension",
       avcc(100, {avc_nal(7)}, {avc_nal(8)}, {0xFC, 0xF8, 0xF8}), false},
      {"profile 100 extension with low chroma byte",
       avcc(100, {avc_nal(7)}, {avc_nal(8)}, {0xFB, 0xF8, 0xF8, 0x00}), false},
      {"profile 100 extension with a byte after it",
       avcc(100, {avc_nal(7)}, {avc_nal(8)}, {0xFC, 0xF8, 0xF8, 0x00, 0x00}), false},
      {"version 2", with(tw::test::valid_avcc(), 0, 2), false},
      {"NAL length size 2", with(tw::test::valid_avcc(), 4, 0xFD), false},
      {"no SPS", avcc(66, {}, {avc_nal(8)}), false},
      {"no PPS", avcc(66, {avc_nal(7)}, {}), false},
      {"SPS of type 8", avcc(66, {avc_nal(8)}, {avc_nal(8)}), false},
      {"PPS of type 7", avcc(66, {avc_nal(7)}, {avc_nal(7)}), false},
      {"empty SPS", avcc(66, {Bytes{}}, {avc_nal(8)}), false},
      {"cut after SPS", Bytes(baseline.begin(), baseline.end() - 4), false},
      {"5 bytes", Bytes{0x01, 0x42, 0x00, 0x1F, 0xFF}, false},
      {"empty", Bytes{}, false},
  };
  // Profile 66 allows nothing after the parameter sets. Profile 100 may carry an extension there,
  // which must be at least four bytes, must end the record exactly and must have FC or more in its
  // first byte. Byte 4 set to FD asks for two-byte NAL lengths, which are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(validate_codec_config(VideoCodec::H264, c.record), c.valid) << c.name;
  }
  Bytes huge = avcc(66, {avc_nal(7)}, {avc_nal(8)});
  huge.resize(65'537);
  EXPECT_FALSE(validate_codec_config(VideoCodec::H264, huge));
}

TEST(CodecConfig, Hvcc) {
  const Bytes baseline = tw::test::valid_hvcc();
  // Array header bytes hold the NAL type in the low six bits, a reserved bit at 0x40 and the
  // completeness flag at 0x80, so 0x20, 0x21, 0x22 and 0x27 are types 32, 33, 34 and 39, and 0x60
  // is type 32 with the reserved bit set. Arrays may come in any order, and an SEI array is
  // allowed. Every array needs at least one unit, and each unit must match its array's type.
  const struct {
    const char* name;
    Bytes record;
    bool valid;
  } cases[] = {
      {"vps sps pps", tw::test::valid_hvcc(), true},
      {"completeness bit clear, pps first",
       hvcc({{0x22, {hevc_nal(34)}}, {0x20, {hevc_nal(32)}}, {0x21, {hevc_nal(33), hevc_nal(33)}}}),
       true},
      {"with an SEI array",
       hvcc({{0x20, {hevc_nal(32)}},
             {0x21, {hevc_nal(33)}},
             {0x22, {hevc_nal(34)}},
             {0x27, {hevc_nal(39)}}}),
       true},
      {"no VPS array", hvcc({{0x21, {hevc_nal(33)}}, {0x22, {hevc_nal(34)}}}), false},
      {"no arrays", hvcc({}), false},
      {"reserved bit set",
       hvcc({{0x60, {hevc_nal(32)}}, {0x21, {hevc_nal(33)}}, {0x22, {hevc_nal(34)}}}), false},
      {"array with zero units",
       hvcc({{0x20, {}}, {0x20, {hevc_nal(32)}}, {0x21, {hevc_nal(33)}}, {0x22, {hevc_nal(34)}}}),
       false},
      {"unit type differs from array",
       hvcc({{0x20, {hevc_nal(33)}}, {0x21, {hevc_nal(33)}}, {0x22, {hevc_nal(34)}}}), false},
      {"NAL length size 2", with(tw::test::valid_hvcc(), 21, 0x0D), false},
      {"byte 13 below F0", with(tw::test::valid_hvcc(), 13, 0xEF), false},
      {"byte 16 below FC", with(tw::test::valid_hvcc(), 16, 0xFB), false},
      {"byte 18 below F8", with(tw::test::valid_hvcc(), 18, 0xF7), false},
      {"trailing byte",
       [] {
         Bytes b = tw::test::valid_hvcc();
         b.push_back(0);
         return b;
       }(),
       false},
      {"22 bytes", Bytes(baseline.begin(), baseline.begin() + 22), false},
  };
  // The one-byte changes break the reserved high bits at 13, 16 and 18 and the length size at 21.
  // A 22-byte record stops before the end of the fixed header.
  for (const auto& c : cases) {
    EXPECT_EQ(validate_codec_config(VideoCodec::Hevc, c.record), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace tw::protocol
