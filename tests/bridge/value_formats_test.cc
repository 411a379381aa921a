/*
 * Pins down the text formats of bridge values: unsigned 64-bit decimals, 128-bit session ids as 32
 * hex digits, 32-byte values as 64 hex digits, and strict Base64. Each test checks what a parser
 * refuses as well as the canonical text its formatter writes.
 */
#include "core/bridge/value_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bridge/base64.h"

namespace tw::bridge {
namespace {

TEST(Decimal64, AcceptsDigitsWithOneOptionalPlus) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> expected;
  };
  // One leading plus and leading zeros are accepted; anything past 18446744073709551615, any other
  // sign, surrounding space, exponent or hex prefix is refused rather than clamped.
  const std::vector<Case> cases{
      {"7", 7},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"-7", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal64(c.text), c.expected) << c.text;
}

TEST(SessionHex, ReadsThirtyTwoDigitsMostSignificantFirst) {
  // The first 16 digits fill high and the last 16 fill low; digits of either case are read.
  auto value = parse_session_hex("0123456789ABCDEFfedcba9876543210");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->high, 0x0123456789abcdefULL);
  EXPECT_EQ(value->low, 0xfedcba9876543210ULL);

  // A leading plus is taken: "+" followed by 30 zeros and a 5 gives {0, 5}.
  auto plus = parse_session_hex("+" + std::string(30, '0') + "5");
  ASSERT_TRUE(plus);
  EXPECT_EQ(*plus, (protocol::Uint128{0, 5}));

  // Refused: 31 or 33 digits, a non-hex digit, a plus followed by 32 digits, and a minus among the
  // digits.
  for (std::string bad : {std::string(31, '1'), std::string(33, '1'), std::string(31, '1') + "g",
                          "+" + std::string(32, '1'), std::string(30, '0') + "-1"}) {
    EXPECT_FALSE(parse_session_hex(bad)) << bad;
  }
}

TEST(SessionHex, IsWrittenAsThirtyTwoLowercaseDigits) {
  // Both halves are zero-padded to 16 digits, high first, in lower case whatever case was read.
  EXPECT_EQ(format_session_hex({0, 1}), "00000000000000000000000000000001");
  EXPECT_EQ(format_session_hex({0xABCDEF, 0xFF}), "0000000000abcdef00000000000000ff");
  auto round = parse_session_hex("0000000000ABCDEF00000000000000FF");
  ASSERT_TRUE(round);
  EXPECT_EQ(format_session_hex(*round), "0000000000abcdef00000000000000ff");
}

TEST(Decimal64, IsWrittenWithoutSignOrLeadingZeros) {
  EXPECT_EQ(format_decimal64(0), "0");
  // "+007" reads as 7 and is written back as "7", sign and zeros dropped.
  EXPECT_EQ(format_decimal64(*parse_decimal64("+007")), "7");
  EXPECT_EQ(format_decimal64(UINT64_MAX), "18446744073709551615");
}

TEST(Hex32, ReadsSixtyFourDigitsOfEitherCase) {
  // Byte 0 comes from the first digit pair, so the trailing "ab" lands in byte 31.
  auto lower = parse_hex32(std::string(62, '0') + "ab");
  auto upper = parse_hex32(std::string(62, '0') + "AB");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower, upper);
  EXPECT_EQ((*lower)[31], 0xAB);
  EXPECT_FALSE(parse_hex32(std::string(63, '0')));
  EXPECT_FALSE(parse_hex32(std::string(65, '0')));
  EXPECT_FALSE(parse_hex32(std::string(63, '0') + "g"));
}

TEST(Base64, AcceptsOnlyTheCanonicalPaddedForm) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> expected;
  };
  using B = std::vector<std::uint8_t>;
  // Only the standard alphabet with '=' padding is accepted, and padding may only close the last
  // group of four. Unused bits before the padding must be zero: in "AB==" the B leaves a low bit
  // set among the four unused, and in "AAF=" the F does so among the two unused.
  const std::vector<Case> cases{
      {"", B{}},
      {"AA==", B{0x00}},
      {"AA", std::nullopt},    // one byte without its padding
      {"AB==", std::nullopt},  // trailing bits not zero
      {"AAE=", B{0x00, 0x01}},
      {"AAF=", std::nullopt},  // trailing bits not zero
      {"AAEC", B{0x00, 0x01, 0x02}},
      {"+/+/", B{0xFB, 0xFF, 0xBF}},
      {"-_-_", std::nullopt},  // URL-safe alphabet
      {"AA=A", std::nullopt},
      {"A===", std::nullopt},
      {"====", std::nullopt},
      {"AA==AA==", std::nullopt},
      {"AAE", std::nullopt},
      {"AA\nA", std::nullopt},
      {"AA*AAAAAAAA=", std::nullopt},  // a bad character in a group before good ones
      {"AAAAAAA.AA==", std::nullopt},  // in the last whole group before the padded one
      {"aGVsbG8=", B{'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.expected) << c.text;
}

TEST(Base64, EncodingRoundTripsEveryLength) {
  std::vector<std::uint8_t> data;
  // Lengths 0 through 39 cover every remainder modulo 3, so every padding case; byte values wrap
  // modulo 256 through the cast.
  for (int n = 0; n < 40; ++n) {
    auto text = encode_base64(data);
    EXPECT_EQ(decode_base64(text), data) << text;
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace tw::bridge
