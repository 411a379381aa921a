#include "core/pairing/pairing_records.h"

#include <gtest/gtest.h>

#include "core/pairing/crypto.h"
#include "core/pairing/device_id.h"

namespace tw::pairing {
namespace {

Digest32 filled(std::uint8_t v) {
  Digest32 d;
  d.fill(v);
  return d;
}

PairingQrPayload sample_payload() {
  PairingQrPayload p;
  p.nonce.fill(0x11);
  p.host_device_id = filled(0x22);
  p.host = "192.168.1.20";
  p.port = 47820;
  p.host_tls_spki_sha256 = filled(0x33);
  p.secret = filled(0x44);
  return p;
}

PairingClaim sample_claim() {
  PairingClaim c;
  c.nonce.fill(0x11);
  c.secret = filled(0x44);
  c.device_id = filled(0x55);
  c.identity_public_key = protocol::Bytes(32, 0x66);
  c.tls_spki_sha256 = filled(0x77);
  return c;
}

TEST(PairingRecords, QrPayloadEncodesAndRoundTripsThroughText) {
  const PairingQrPayload payload = sample_payload();
  const auto bytes = encode(payload);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 129u);  // 1 + 16 + 32 + (1 + 12) + 3 + 32 + 32
  EXPECT_EQ((*bytes)[0], 0x01);
  // The layout is the version at 0, the nonce at 1–16, the host device id at 17–48, the host
  // length at 49, the 12 host bytes at 50–61, then the port from 62.
  EXPECT_EQ((*bytes)[49], 12);    // the host's length prefix
  // 47820 is above 250, so it takes the FB marker; 47820 is 0xBACC, written low byte CC and then
  // BA.
  EXPECT_EQ((*bytes)[62], 0xFB);  // the port as marker and two little-endian bytes
  EXPECT_EQ((*bytes)[63], 47820 & 0xFF);
  EXPECT_EQ((*bytes)[64], 47820 >> 8);

  const auto text = encode_qr(payload);
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(text->starts_with("tellwind://pair/"));
  const std::string base64 = text->substr(16);
  EXPECT_EQ(
      base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // 129 bytes are 43 groups of three, each giving four characters, so 43 × 4 = 172 and no padding
  // is needed.
  EXPECT_EQ(base64.size(), 172u);  // 129 bytes, unpadded
  EXPECT_EQ(decode_qr(*text).value(), payload);

  // Every field at its limit stays well below the cap on the text.
  PairingQrPayload largest = payload;
  largest.host = std::string(253, 'h');
  // 253 bytes is the longest host that validate accepts, as the next test shows, so this bounds
  // the text of every valid payload.
  EXPECT_LE(encode_qr(largest).value().size(), 1024u);
}

TEST(PairingRecords, QrPayloadValidation) {
  // The host bytes C2 80 are well-formed UTF-8 for U+0080, so that case is refused by character
  // range, not by encoding.
  const struct {
    const char* name;
    void (*change)(PairingQrPayload&);
    bool valid;
  } cases[] = {
      {"sample", [](PairingQrPayload&) {}, true},
      {"zero host device id", [](PairingQrPayload& p) { p.host_device_id = {}; }, true},
      {"host of 253 bytes", [](PairingQrPayload& p) { p.host = std::string(253, 'a'); }, true},
      {"host of 254 bytes", [](PairingQrPayload& p) { p.host = std::string(254, 'a'); }, false},
      {"empty host", [](PairingQrPayload& p) { p.host.clear(); }, false},
      {"host with byte 0x80", [](PairingQrPayload& p) { p.host = "h\xC2\x80"; }, false},
      {"port 0", [](PairingQrPayload& p) { p.port = 0; }, false},
      {"version 2", [](PairingQrPayload& p) { p.version = 2; }, false},
      {"zero pin", [](PairingQrPayload& p) { p.host_tls_spki_sha256 = {}; }, false},
      {"zero secret", [](PairingQrPayload& p) { p.secret = {}; }, false},
  };
  // Each case starts from a fresh sample, and encode_qr must succeed exactly when validate does,
  // so encoding refuses the same payloads that validation refuses.
  for (const auto& c : cases) {
    PairingQrPayload p = sample_payload();
    c.change(p);
    EXPECT_EQ(p.validate(), c.valid) << c.name;
    EXPECT_EQ(encode_qr(p).has_value(), c.valid) << c.name;
  }
}

TEST(PairingRecords, ClaimValidationAndDecoding) {
  const struct {
    const char* name;
    void (*change)(PairingClaim&);
    bool valid;
  } cases[] = {
      {"sample", [](PairingClaim&) {}, true},
      {"zero device id", [](PairingClaim& c) { c.device_id = {}; }, true},
      {"33-byte key", [](PairingClaim& c) { c.identity_public_key.push_back(0); }, true},
      {"16,384-byte key", [](PairingClaim& c) { c.identity_public_key.resize(16'384); }, true},
      {"16,385-byte key", [](PairingClaim& c) { c.identity_public_key.resize(16'385); }, false},
      {"empty key", [](PairingClaim& c) { c.identity_public_key.clear(); }, false},
      {"zero pin", [](PairingClaim& c) { c.tls_spki_sha256 = {}; }, false},
      {"zero secret", [](PairingClaim& c) { c.secret = {}; }, false},
      {"version 0", [](PairingClaim& c) { c.version = 0; }, false},
  };
  // The identity key's content is not checked, only its length: anywhere from 1 to 16,384 bytes is
  // accepted.
  for (const auto& c : cases) {
    PairingClaim claim = sample_claim();
    c.change(claim);
    EXPECT_EQ(claim.validate(), c.valid) << c.name;
  }

  const auto bytes = encode(sample_claim()).value();
  EXPECT_EQ(decode_claim(bytes).value(), sample_claim());
  protocol::Bytes trailing = bytes;
  trailing.push_back(0);
  // Malformed marks framing errors, such as one byte too many or one too few, while Invalid marks
  // a well-framed claim that fails validate.
  EXPECT_EQ(decode_claim(trailing).error(), RecordError::Malformed);
  EXPECT_EQ(decode_claim(protocol::Bytes(bytes.begin(), bytes.end() - 1)).error(),
            RecordError::Malformed);
  protocol::Bytes zero_secret = bytes;
  // Bytes 17–48 hold the secret, after the version byte and the 16-byte nonce, so zeroing them
  // leaves a parseable claim that validation refuses.
  std::fill(zero_secret.begin() + 17, zero_secret.begin() + 49, 0);
  EXPECT_EQ(decode_claim(zero_secret).error(), RecordError::Invalid);
}

TEST(PairingRecords, QrTextDecodingIsStrict) {
  const std::string text = encode_qr(sample_payload()).value();
  // Each bad text differs from a valid one in one way: nothing after the prefix, a wrong path or
  // scheme, trailing '=' padding, an extra character giving 173 characters (a length no base64
  // text can have), or a last character from the standard rather than the URL-safe alphabet.
  for (const std::string& bad :
       {std::string("tellwind://pair/"), "tellwind://pairx/" + text.substr(16), text + "=",
        text + "A", text.substr(0, text.size() - 1) + "+", "https://pair/" + text.substr(16)}) {
    EXPECT_FALSE(decode_qr(bad).has_value()) << bad;
  }
}

TEST(DeviceIdentity, IdIsTheDigestOfTheBytesAsPassed) {
  // An empty SPKI yields no id. The expected hex is a fixed digest of one zero byte, passed as-is
  // with no parsing as an SPKI.
  EXPECT_FALSE(device_id_from_spki({}).has_value());
  const std::uint8_t zero = 0;
  EXPECT_EQ(to_hex(device_id_from_spki({&zero, 1}).value()),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  // Inputs up to 16,384 bytes are accepted; one byte more is refused.
  EXPECT_TRUE(device_id_from_spki(protocol::Bytes(16'384, 1)).has_value());
  EXPECT_FALSE(device_id_from_spki(protocol::Bytes(16'385, 1)).has_value());

  std::array<std::uint8_t, 32> raw{};
  const auto spki = ed25519_spki(raw);
  // The 44 bytes are a 12-byte DER header plus the 32-byte raw key. Byte 0 is the SEQUENCE tag,
  // and byte 11 is the zero unused-bits count of the BIT STRING that holds the key.
  ASSERT_EQ(spki.size(), 44u);
  EXPECT_EQ(spki[0], 0x30);
  EXPECT_EQ(spki[11], 0x00);
}

}  // namespace
}  // namespace tw::pairing
