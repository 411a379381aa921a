/*
 * Tests the pairing proof layer: the byte layout of the transcript built from a TranscriptInput,
 * Ed25519 verification of a signature over that transcript against the key the input names, the
 * digest of a re-encoded pairing claim, and the compact JSON text of a trust record. The
 * transcript and verification tests share distinct_input, whose eight fields each hold a different
 * fill byte, so a field written at the wrong offset shows up as a wrong byte.
 */
#include "core/pairing/pairing_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/pairing/crypto.h"
#include "core/pairing/device_id.h"
#include "core/pairing/trust_record.h"
#include "tests/pairing/ed25519_test_key.h"

namespace tw::pairing {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t value) {
  std::array<std::uint8_t, N> out{};
  out.fill(value);
  return out;
}

TranscriptInput distinct_input() {
  TranscriptInput input;
  input.host_device_id = filled<32>(0xA1);
  input.nonce = filled<16>(0xA2);
  input.challenge = filled<32>(0xA3);
  input.claim_digest = filled<32>(0xA4);
  input.exporter = filled<32>(0xA5);
  input.device_id = filled<32>(0xA6);
  input.identity_public_key = filled<32>(0xA7);
  input.tls_spki_sha256 = filled<32>(0xA8);
  return input;
}

TEST(PairingTranscript, LabelZeroByteAndEightItemsAtFixedOffsets) {
  const Transcript t = transcript(distinct_input());
  // 290 is the 25 label bytes, 1 zero byte, seven 35-byte items (a tag, two length bytes and 32
  // data bytes) and one 19-byte item for the 16-byte nonce: 26 + 7 × 35 + 19.
  ASSERT_EQ(t.size(), 290u);
  EXPECT_EQ(std::string(t.begin(), t.begin() + 25), "tellwind-pairing-proof-v1");
  EXPECT_EQ(t[25], 0x00);
  struct Item {
    std::size_t offset;
    std::uint8_t tag;
    std::size_t length;
    std::uint8_t fill;
  };
  // Each offset is the previous one plus 3 header bytes plus the previous length: 26 + 35 = 61,
  // then 61 + 19 = 80, then steps of 35 up to 255, whose item ends exactly at 290.
  const Item items[] = {{26, 1, 32, 0xA1},  {61, 2, 16, 0xA2},  {80, 3, 32, 0xA3},
                        {115, 4, 32, 0xA4}, {150, 5, 32, 0xA5}, {185, 6, 32, 0xA6},
                        {220, 7, 32, 0xA7}, {255, 8, 32, 0xA8}};
  for (const Item& item : items) {
    SCOPED_TRACE(item.offset);
    EXPECT_EQ(t[item.offset], item.tag);
    EXPECT_EQ(t[item.offset + 1], 0x00);  // big-endian length: 00 20 or 00 10
    EXPECT_EQ(t[item.offset + 2], item.length);
    EXPECT_TRUE(std::all_of(t.begin() + item.offset + 3, t.begin() + item.offset + 3 + item.length,
                            [&](std::uint8_t b) { return b == item.fill; }));
  }
}

TEST(PairingProof, VerifiesOnlyTheSignedTranscriptWithTheNamedKey) {
  test::Ed25519TestKey key;
  test::Ed25519TestKey other;
  TranscriptInput input = distinct_input();
  input.identity_public_key = key.public_key();
  // The signed transcript names the same key that verify_proof is given, which is what the first
  // check needs to pass.
  const auto signature = key.sign(transcript(input));
  EXPECT_TRUE(verify_proof(key.public_key(), input, signature));

  // Another key than the one the transcript names is refused, even with its own valid signature.
  TranscriptInput other_input = input;
  other_input.identity_public_key = other.public_key();
  EXPECT_FALSE(verify_proof(key.public_key(), other_input, key.sign(transcript(other_input))));

  // Every bound value matters: a different exporter (another TLS session) breaks the proof.
  TranscriptInput replayed = input;
  replayed.exporter[0] ^= 0x01;
  EXPECT_FALSE(verify_proof(key.public_key(), replayed, signature));

  auto flipped = signature;
  // Flipping one bit in the last byte changes the second half of the 64-byte signature, so
  // verification must fail.
  flipped[63] ^= 0x80;
  EXPECT_FALSE(verify_proof(key.public_key(), input, flipped));
  // The 63-byte span checks that a signature of the wrong length is refused as well.
  EXPECT_FALSE(verify_proof(key.public_key(), input, std::span(signature).first(63)));
}

TEST(PairingProof, ClaimDigestCoversTheReencodedClaim) {
  PairingClaim claim;
  claim.nonce = filled<16>(1);
  claim.secret = filled<32>(2);
  claim.device_id = filled<32>(3);
  claim.identity_public_key.assign(32, 4);
  claim.tls_spki_sha256 = filled<32>(5);
  const auto encoded = encode(claim);
  ASSERT_TRUE(encoded.has_value());
  // The digest must equal SHA-256 over encode(claim), so it follows the claim's encoded bytes
  // rather than the struct in memory.
  EXPECT_EQ(claim_nonce(claim), sha256(*encoded));
  claim.identity_public_key.clear();  // invalid: refused rather than hashed
  EXPECT_FALSE(claim_nonce(claim).has_value());
}

TEST(TrustRecordEncoding, CompactKeysInOrderWithByteArrays) {
  TrustRecord record;
  record.device_id = filled<32>(0);
  record.device_id[0] = 255;
  record.identity_public_key = {1, 2, 3};
  record.tls_spki_sha256 = filled<32>(9);
  // Fields come out in a fixed order with byte arrays as JSON number lists; this record writes
  // role as 1 and revoked as false.
  const auto json = record.encode();
  ASSERT_TRUE(json.has_value());
  const std::string zeros31 = [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += ",0";
    return s;
  }();
  const std::string nines = [] {
    std::string s = "9";
    for (int i = 0; i < 31; ++i) s += ",9";
    return s;
  }();
  EXPECT_EQ(*json, "{\"device_id\":[255" + zeros31 +
                       "],\"role\":1,\"identity_public_key\":[1,2,3]," + "\"tls_spki_sha256\":[" +
                       nines + "],\"revoked\":false}");

  // With a 32-byte identity key the text stays within 276 to 468 bytes.
  record.identity_public_key.assign(32, 0);
  record.device_id = filled<32>(0);
  record.tls_spki_sha256 = filled<32>(0);
  // Each byte of the three 32-byte arrays takes one digit as 0 and three as 255, so the two sizes
  // differ by 96 × 2 = 192 characters: 468 − 276.
  EXPECT_EQ(record.encode()->size(), 276u);
  record.identity_public_key.assign(32, 255);
  record.device_id = filled<32>(255);
  record.tls_spki_sha256 = filled<32>(255);
  EXPECT_EQ(record.encode()->size(), 468u);

  // An empty identity key makes encode return no value, instead of text holding an empty array.
  record.identity_public_key.clear();
  EXPECT_FALSE(record.encode().has_value());
}

}  // namespace
}  // namespace tw::pairing
