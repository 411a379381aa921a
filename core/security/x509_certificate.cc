/*
 * Parses exactly one DER certificate in two stages. First a minimal DER walk finds the
 * SubjectPublicKeyInfo and makes sure the outer SEQUENCE covers the whole input. Then GnuTLS
 * imports the same bytes and checks the full structure. The stored SubjectPublicKeyInfo span
 * points into the caller's buffer, which is why that buffer must outlive the parsed object.
 */
#include "core/security/x509_certificate.h"

#include <limits>
#include <optional>

namespace tw::security {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

// whole spans the tag, the length bytes and the content; content spans the value only. Callers
// advance by whole.size().
struct DerElement {
  std::uint8_t tag = 0;
  ByteSpan whole;
  ByteSpan content;
};

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kExplicitVersion = 0xA0;

// Reads the element that starts at the front of `input` (definite lengths only, as DER requires).
std::optional<DerElement> read_element(ByteSpan input) {
  if (input.size() < 2) return std::nullopt;
  const std::uint8_t tag = input[0];
  if ((tag & 0x1F) == 0x1F) return std::nullopt;  // multi-byte tags never occur here
  std::size_t header = 2;
  std::size_t length = input[1];
  // A long-form length gives, in its low 7 bits, how many length bytes follow; at most 4 are read.
  // For example, 0x82 0x01 0x2C gives count 2, length 300 and header 4.
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || input.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | input[2 + i];
    header += count;
  }
  // header is at most input.size() at this point, so the subtraction cannot wrap. Comparing this
  // way also avoids computing header + length, which could overflow.
  if (input.size() - header < length) return std::nullopt;
  return DerElement{tag, input.first(header + length), input.subspan(header, length)};
}

// Walks TBSCertificate up to its subjectPublicKeyInfo.
std::optional<ByteSpan> find_spki(ByteSpan der) {
  const auto certificate = read_element(der);
  // A certificate whose encoded size differs from the input means leading or trailing bytes, which
  // are refused.
  if (!certificate || certificate->tag != kSequence || certificate->whole.size() != der.size()) {
    return std::nullopt;
  }
  const auto tbs = read_element(certificate->content);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;

  ByteSpan rest = tbs->content;
  // rest moves forward only when an element was read, so a failed read leaves it unchanged.
  auto next = [&rest]() -> std::optional<DerElement> {
    auto element = read_element(rest);
    if (element) rest = rest.subspan(element->whole.size());
    return element;
  };
  auto element = next();
  // The explicit version is optional, because v1 certificates leave it out, so the serial number
  // may be the first element.
  if (element && element->tag == kExplicitVersion) element = next();
  if (!element || element->tag != kInteger) return std::nullopt;  // serialNumber
  // signature, issuer, validity, subject
  for (int i = 0; i < 4; ++i) {
    element = next();
    if (!element || element->tag != kSequence) return std::nullopt;
  }
  element = next();
  if (!element || element->tag != kSequence) return std::nullopt;
  // Returns the whole element, header included, because pins hash the full encoded
  // SubjectPublicKeyInfo.
  return element->whole;
}

}  // namespace

std::expected<X509Certificate, TlsSetupError> X509Certificate::parse(
    std::span<const std::uint8_t> der) {
  const auto spki = find_spki(der);
  // The limit exists because gnutls_datum_t stores its size as unsigned int.
  if (!spki || der.size() > std::numeric_limits<unsigned int>::max())
    return std::unexpected(TlsSetupError::InvalidCertificate);

  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) return std::unexpected(TlsSetupError::InvalidCertificate);
  X509CertificateHandle handle(raw);
  // GnuTLS never writes through the datum it imports from.
  const gnutls_datum_t datum{const_cast<unsigned char*>(der.data()),
                             static_cast<unsigned int>(der.size())};
  // The import checks everything the DER walk skipped, including the signature and the extensions.
  if (gnutls_x509_crt_import(raw, &datum, GNUTLS_X509_FMT_DER) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  return X509Certificate(std::move(handle), *spki);
}

}  // namespace tw::security
