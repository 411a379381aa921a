/*
 * Tests the ByteWriter and ByteReader codec: the varint forms for unsigned and zigzag-signed
 * integers, the width a marker may claim, strict boolean and optional tags, UTF-8 checks on
 * strings, and the memory budget that refuses claims before reading. A reader marks failure in its
 * state instead of throwing, so each test reads and then checks ok() or finished(). Each writer
 * runs twice through `written`: once without a buffer to measure, and once into a buffer of that
 * size.
 */
#include "core/protocol/codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/protocol/test_bytes.h"

namespace tw::protocol {
namespace {

using test::hex;

// The size-only pass and the real pass must agree, or the buffer sized by the first pass would be
// overrun or left short.
Bytes written(auto&& write) {
  ByteWriter sizer;
  write(sizer);
  Bytes out(sizer.size());
  ByteWriter writer(out.data());
  write(writer);
  EXPECT_EQ(writer.size(), out.size());
  return out;
}

TEST(Codec, WritesTheShortestVarint) {
  struct Case {
    std::uint64_t value;
    const char* bytes;
  };
  // Values up to 250 take one byte; FB, FC and FD prefix two, four and eight little-endian bytes.
  // For example, 251 is FB FB 00 and 65536 is FC 00 00 01 00.
  for (const Case& c :
       {Case{0, "00"}, Case{250, "FA"}, Case{251, "FB FB 00"}, Case{65535, "FB FF FF"},
        Case{65536, "FC 00 00 01 00"}, Case{0xFFFFFFFF, "FC FF FF FF FF"},
        Case{0x100000000, "FD 00 00 00 00 01 00 00 00"}}) {
    EXPECT_EQ(written([&](auto& w) { w.u64(c.value); }), hex(c.bytes)) << c.value;
  }
  // FE prefixes sixteen bytes, low half first; a 128-bit value that fits in one byte still takes
  // the one-byte form.
  EXPECT_EQ(written([](auto& w) { w.u128(Uint128{.high = 1, .low = 2}); }),
            hex("FE 02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"));
  EXPECT_EQ(written([](auto& w) { w.u128(Uint128{.high = 0, .low = 7}); }), hex("07"));
}

TEST(Codec, ZigzagMapsSignedValues) {
  struct Case {
    std::int32_t value;
    const char* bytes;
  };
  // Zigzag maps n ≥ 0 to 2n and n < 0 to −2n − 1, so −3 becomes 5 and INT32_MAX becomes
  // 0xFFFFFFFE, written FC FE FF FF FF.
  for (const Case& c : {Case{0, "00"}, Case{-1, "01"}, Case{1, "02"}, Case{-3, "05"}, Case{3, "06"},
                        Case{std::numeric_limits<std::int32_t>::max(), "FC FE FF FF FF"},
                        Case{std::numeric_limits<std::int32_t>::min(), "FC FF FF FF FF"}}) {
    const Bytes bytes = written([&](auto& w) { w.i32(c.value); });
    EXPECT_EQ(bytes, hex(c.bytes)) << c.value;
    ByteReader reader(bytes);
    std::int32_t back = 0;
    reader.i32(back);
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(back, c.value);
  }
}

// Markers wider than the field are refused; longer forms than needed are accepted.
TEST(Codec, VarintMarkerWidthRules) {
  struct Case {
    const char* bytes;
    int width;  // 16, 32, 64 or 128
    bool ok;
    std::uint64_t value;
  };
  // FF is not a valid marker at any width, and FB 05 has only one of the two bytes that FB needs.
  const Case cases[] = {
      {"FB 05 00", 16, true, 5},
      {"FC 05 00 00 00", 16, false, 0},
      {"FC 05 00 00 00", 32, true, 5},
      {"FD 05 00 00 00 00 00 00 00", 32, false, 0},
      {"FD 05 00 00 00 00 00 00 00", 64, true, 5},
      {"FE 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 64, false, 0},
      {"FE 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 128, true, 5},
      {"FF", 128, false, 0},
      {"FF", 16, false, 0},
      {"FB 05", 16, false, 0},  // exhausted
  };
  for (const Case& c : cases) {
    const Bytes bytes = hex(c.bytes);
    ByteReader reader(bytes);
    std::uint64_t value = 0;
    // Each width reads through its own method, so the case tests that method's marker limit; the
    // 128-bit read is compared on its low half only.
    if (c.width == 16) {
      std::uint16_t v = 0;
      reader.u16(v);
      value = v;
    } else if (c.width == 32) {
      std::uint32_t v = 0;
      reader.u32(v);
      value = v;
    } else if (c.width == 64) {
      reader.u64(value);
    } else {
      Uint128 v;
      reader.u128(v);
      value = v.low;
    }
    EXPECT_EQ(reader.finished(), c.ok) << c.bytes << " as " << c.width;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.bytes;
    }
  }
}

TEST(Codec, OptionalAndBooleanTagsAreZeroOrOne) {
  // Booleans accept only 00 and 01; 02 and FF set the reader's failure.
  for (const char* bytes : {"02", "FF"}) {
    const Bytes input = hex(bytes);
    ByteReader reader(input);
    bool flag = false;
    reader.boolean(flag);
    EXPECT_FALSE(reader.ok()) << bytes;
  }
  const Bytes input = hex("02 01");
  ByteReader reader(input);
  std::optional<std::uint8_t> v;
  // An optional's tag follows the same rule: tag 02 fails the reader and the value stays empty.
  reader.optional(v, [&](auto& x) { reader.u8(x); });
  EXPECT_FALSE(reader.ok());
  EXPECT_FALSE(v.has_value());
}

TEST(Codec, StringsMustBeUtf8) {
  const struct {
    const char* bytes;
    bool ok;
  } cases[] = {
      {"02 C3 A4", true},      // ä
      {"01 C3", false},        // cut sequence
      {"02 C0 80", false},     // overlong NUL
      {"03 ED A0 80", false},  // surrogate
      {"05 61", false},        // length past the end
  };
  for (const auto& c : cases) {
    const Bytes input = hex(c.bytes);
    // A string is a varint byte length followed by that many bytes, which must be well-formed
    // UTF-8.
    ByteReader reader(input);
    std::string s;
    reader.string(s);
    EXPECT_EQ(reader.finished(), c.ok) << c.bytes;
  }
}

TEST(Codec, BudgetRefusesClaimsBeforeReading) {
  // Two 8-byte claims fit in 16, a third does not, even though the bytes are there.
  const Bytes input = hex("01 02 03");
  // With a budget of 16, each u64 claims 8 bytes whatever its size on the wire, so the third claim
  // needs 24 and fails even though byte 03 is there.
  ByteReader reader(input, 16);
  std::uint64_t a = 0, b = 0, c = 0;
  reader.u64(a);
  reader.u64(b);
  EXPECT_TRUE(reader.ok());
  reader.u64(c);
  EXPECT_FALSE(reader.ok());

  // Without a budget a huge sequence count fails on the input, not on memory.
  const Bytes huge = hex("FD FF FF FF FF FF FF FF 0F 01");
  ByteReader unbounded(huge);
  std::vector<std::uint16_t> values;
  // FD gives a count near 2^60 with only one byte after it, so the read must fail because the
  // input runs out.
  unbounded.sequence(values, 2, [&](auto& v) { unbounded.u16(v); });
  EXPECT_FALSE(unbounded.ok());
}

}  // namespace
}  // namespace tw::protocol
