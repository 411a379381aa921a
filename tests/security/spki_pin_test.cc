/*
 * Pins down the three ways to build an SpkiPin, from hex text, from raw bytes and from a DER
 * certificate, and the TlsSetupError each reports on bad input. Text must be exactly 64 hex digits
 * in either case and prints back in lower case. Bytes must be exactly 32. An all-zero value is
 * refused on both paths. A certificate must be a single DER certificate with nothing before or
 * after it, and its pin equals GnuTLS's SHA-256 key id of that certificate.
 */
#include "core/security/spki_pin.h"

#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/security/test_certificates.h"

namespace tw::security {
namespace {

using testing::make_client_certificate;

TEST(SpkiPinFromHex, RefusesMalformedAndZeroText) {
  const std::string valid(64, 'a');
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"63 digits", std::string(63, 'a')},
      {"65 digits", std::string(65, 'a')},
      {"empty", ""},
      {"letter g", std::string(63, 'a') + "g"},
      {"space", " " + std::string(63, 'a')},
      {"sign", "+" + std::string(63, '1')},
      {"64 zeros", std::string(64, '0')},
  };
  // ASSERT rather than EXPECT, so error() is only read from a result that holds no value.
  for (const auto& c : cases) {
    const auto pin = SpkiPin::from_hex(c.text);
    ASSERT_FALSE(pin.has_value()) << c.label;
    EXPECT_EQ(pin.error(), TlsSetupError::InvalidPin) << c.label;
  }
  // The same length and alphabet as the refused cases, so these failures come from the one
  // property each case alters.
  EXPECT_TRUE(SpkiPin::from_hex(valid).has_value());
}

TEST(SpkiPinFromHex, CaseInsensitiveAndRoundTripsThroughLowerCase) {
  const std::string lower = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  std::string upper = lower;
  // Casting to unsigned char first keeps bytes above 127 out of the negative values that
  // std::toupper does not accept.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const auto from_lower = SpkiPin::from_hex(lower);
  const auto from_upper = SpkiPin::from_hex(upper);
  ASSERT_TRUE(from_lower && from_upper);
  EXPECT_EQ(*from_lower, *from_upper);
  // to_hex always writes lower case, so text parsed from upper case prints back as the lower-case
  // original.
  EXPECT_EQ(from_upper->to_hex(), lower);
  // The first and last bytes fix the order: digit pair n becomes byte n, so the leading 00 lands
  // in byte 0 and the trailing 78 in byte 31.
  EXPECT_EQ(from_lower->bytes()[0], 0x00);
  EXPECT_EQ(from_lower->bytes()[31], 0x78);
}

TEST(SpkiPinFromBytes, RefusesWrongLengthAndZeros) {
  EXPECT_EQ(SpkiPin::from_bytes(protocol::Bytes(32, 0)).error(), TlsSetupError::InvalidPin);
  EXPECT_EQ(SpkiPin::from_bytes(protocol::Bytes(31, 1)).error(), TlsSetupError::InvalidPin);
  EXPECT_EQ(SpkiPin::from_bytes(protocol::Bytes(33, 1)).error(), TlsSetupError::InvalidPin);
  // Only the final bit is set, showing that any nonzero bit makes the value acceptable, not just a
  // nonzero leading byte.
  protocol::Bytes last_bit_set(32, 0);
  last_bit_set[31] = 1;
  EXPECT_TRUE(SpkiPin::from_bytes(last_bit_set).has_value());
}

// GnuTLS derives its SHA-256 key id from a re-encoding of the public key; for a canonically
// encoded P-256 key that equals the hash of the bytes inside the certificate.
TEST(SpkiPinFromCertificate, IsSha256OfTheSubjectPublicKeyInfo) {
  const auto client = make_client_certificate();
  const auto pin = SpkiPin::from_certificate_der(client.certificate_der);
  ASSERT_TRUE(pin.has_value());

  gnutls_x509_crt_t crt = nullptr;
  ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
  const gnutls_datum_t datum{const_cast<unsigned char*>(client.certificate_der.data()),
                             static_cast<unsigned int>(client.certificate_der.size())};
  ASSERT_EQ(gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER), 0);
  SpkiPin::Digest expected{};
  size_t size = expected.size();
  // size is in-out: it passes the 32-byte capacity of expected and comes back as the number of
  // bytes written.
  ASSERT_EQ(gnutls_x509_crt_get_key_id(crt, GNUTLS_KEYID_USE_SHA256, expected.data(), &size), 0);
  gnutls_x509_crt_deinit(crt);
  EXPECT_EQ(pin->bytes(), expected);

  // Another key, another pin.
  EXPECT_NE(*pin, *SpkiPin::from_certificate_der(make_client_certificate().certificate_der));
}

// Each case breaks the rule in a single way: extra bytes after or before, a second certificate, a
// truncated one, the PEM text form, nothing at all, or DER that is not a certificate.
TEST(SpkiPinFromCertificate, RequiresExactlyOneDerCertificate) {
  const auto client = make_client_certificate();
  const protocol::Bytes& der = client.certificate_der;

  protocol::Bytes trailing = der;
  trailing.push_back(0x00);
  protocol::Bytes twice = der;
  twice.insert(twice.end(), der.begin(), der.end());
  const protocol::Bytes truncated(der.begin(), der.end() - 1);
  protocol::Bytes leading{0x00};
  leading.insert(leading.end(), der.begin(), der.end());
  // PEM armour is refused because only raw DER is read, whatever the body between the markers.
  const std::string pem_text = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  protocol::Bytes not_a_certificate{0x30, 0x03, 0x02, 0x01, 0x01};

  const struct {
    const char* label;
    protocol::Bytes bytes;
  } cases[] = {
      {"one trailing byte", trailing},
      {"two certificates", twice},
      {"truncated", truncated},
      {"leading byte", leading},
      {"PEM", protocol::Bytes(pem_text.begin(), pem_text.end())},
      {"empty", {}},
      {"a bare sequence", not_a_certificate},
  };
  for (const auto& c : cases) {
    const auto pin = SpkiPin::from_certificate_der(c.bytes);
    ASSERT_FALSE(pin.has_value()) << c.label;
    EXPECT_EQ(pin.error(), TlsSetupError::InvalidCertificate) << c.label;
  }
}

}  // namespace
}  // namespace tw::security
