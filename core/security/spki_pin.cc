/*
 * Builds SHA-256 pins from a DER certificate, from raw SubjectPublicKeyInfo bytes, from hex text
 * or from stored bytes, and writes them back as hex. from_certificate_der hashes the
 * SubjectPublicKeyInfo exactly as the certificate encodes it. from_hex decodes the text and then
 * goes through from_bytes, so the length check and the all-zero check for stored and typed pins
 * live in one place. Every way of making a pin turns down an all-zero digest.
 */
#include "core/security/spki_pin.h"

#include <gnutls/crypto.h>

#include <algorithm>

#include "core/security/x509_certificate.h"

namespace tw::security {
namespace {

// Any character that is not a hex digit gives -1, so the caller can turn down a bad pair with one
// sign test; for example 'B' gives 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::expected<SpkiPin, TlsSetupError> SpkiPin::from_certificate_der(
    std::span<const std::uint8_t> der) {
  const auto certificate = X509Certificate::parse(der);
  if (!certificate) return std::unexpected(certificate.error());
  return of_subject_public_key_info(certificate->subject_public_key_info_der());
}

std::expected<SpkiPin, TlsSetupError> SpkiPin::of_subject_public_key_info(
    std::span<const std::uint8_t> spki_der) {
  Digest digest{};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, spki_der.data(), spki_der.size(), digest.data()) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  // A zero digest would mean a broken hash, never a real key.
  if (is_all_zero(digest)) return std::unexpected(TlsSetupError::InvalidCertificate);
  return SpkiPin(digest);
}

std::expected<SpkiPin, TlsSetupError> SpkiPin::from_hex(std::string_view text) {
  // The length is checked first, so the reads at 2 * i and 2 * i + 1 stay inside the text for
  // every i below kSize.
  if (text.size() != 2 * kSize) return std::unexpected(TlsSetupError::InvalidPin);
  Digest digest{};
  for (std::size_t i = 0; i < kSize; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(TlsSetupError::InvalidPin);
    // The high nibble comes first: the pair "a7" gives high 10 and low 7, which is 10 * 16 + 7 =
    // 167.
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // Goes through from_bytes rather than building the pin here, so text of 64 '0' digits is turned
  // down as InvalidPin.
  return from_bytes(digest);
}

std::expected<SpkiPin, TlsSetupError> SpkiPin::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSize || is_all_zero(bytes)) {
    return std::unexpected(TlsSetupError::InvalidPin);
  }
  Digest digest{};
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return SpkiPin(digest);
}

std::string SpkiPin::to_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * kSize);
  for (const std::uint8_t byte : digest_) {
    // Each byte becomes two digits, high nibble first, so the byte 0x3c is written as "3c".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace tw::security
