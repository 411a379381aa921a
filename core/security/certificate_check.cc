/*
 * Decides whether a DER certificate may stand for a peer of a given role, in a fixed order: parse
 * it, compare its SPKI pin, check the caller's clock and the certificate's validity window, then
 * check its extended key usage. Each step returns its error at once, so the first failing step
 * alone decides what is reported. The two local helpers work on the parsed certificate's GnuTLS
 * handle.
 */
#include "core/security/certificate_check.h"

#include <string_view>

#include "core/security/x509_certificate.h"

namespace tw::security {
namespace {

// Used with index 0 and then index 1 below, to fetch the first and any second copy of the
// extension.
constexpr const char* kExtendedKeyUsageOid = "2.5.29.37";
constexpr std::string_view kServerAuthOid = "1.3.6.1.5.5.7.3.1";
constexpr std::string_view kClientAuthOid = "1.3.6.1.5.5.7.3.2";
// 9999-12-31T23:59:59Z, the last second a GeneralizedTime can name.
constexpr std::int64_t kLastCertificateSecond = 253402300799;

// Reads the time through GnuTLS, which answers (time_t)-1 when the field cannot be read.
bool within_validity(gnutls_x509_crt_t certificate, std::int64_t now) {
  // A value of -1 means failure, so an unreadable field fails the check rather than standing for a
  // time one second before the epoch.
  const std::int64_t not_before = gnutls_x509_crt_get_activation_time(certificate);
  const std::int64_t not_after = gnutls_x509_crt_get_expiration_time(certificate);
  if (not_before == -1 || not_after == -1) return false;
  // Inclusive: with not_after equal to now the certificate passes, and one second later it fails.
  return not_before <= now && now <= not_after;
}

std::expected<void, TlsSetupError> check_key_usage(gnutls_x509_crt_t certificate,
                                                   protocol::EndpointRole role) {
  GnutlsBuffer extension;
  unsigned int critical = 0;
  int rc = gnutls_x509_crt_get_extension_by_oid2(certificate, kExtendedKeyUsageOid, 0,
                                                 extension.out(), &critical);
  // A missing extension is a key-usage refusal; any other read failure marks the certificate
  // itself as bad.
  if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) {
    return std::unexpected(TlsSetupError::InvalidKeyUsage);
  }
  if (rc < 0) return std::unexpected(TlsSetupError::InvalidCertificate);
  {
    // A second copy of the extension leaves the purpose ambiguous.
    GnutlsBuffer duplicate;
    // Anything other than "not available", a read error included, rejects the certificate.
    if (gnutls_x509_crt_get_extension_by_oid2(certificate, kExtendedKeyUsageOid, 1, duplicate.out(),
                                              &critical) != GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) {
      return std::unexpected(TlsSetupError::InvalidCertificate);
    }
  }

  gnutls_x509_key_purposes_t raw = nullptr;
  if (gnutls_x509_key_purpose_init(&raw) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  // From here the handle owns the purposes object, so every return below frees it.
  KeyPurposesHandle purposes(raw);
  // The datum borrows the buffer of extension, which outlives the import.
  const gnutls_datum_t datum{const_cast<unsigned char*>(extension.data()),
                             static_cast<unsigned int>(extension.size())};
  if (gnutls_x509_ext_import_key_purposes(&datum, raw, 0) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }

  // Host needs serverAuth; every other role needs clientAuth.
  const std::string_view required =
      role == protocol::EndpointRole::Host ? kServerAuthOid : kClientAuthOid;
  bool has_required = false;
  // The loop ends only when GnuTLS reports no purpose at this index, that is, just past the last
  // one.
  for (unsigned int index = 0;; ++index) {
    gnutls_datum_t oid{nullptr, 0};
    rc = gnutls_x509_key_purpose_get(raw, index, &oid);
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (rc < 0) return std::unexpected(TlsSetupError::InvalidCertificate);
    // Any purpose besides the role's own (the other role, anyExtendedKeyUsage, codeSigning,
    // emailProtection, timeStamping, OCSPSigning or anything else) disqualifies the certificate.
    std::string_view purpose(reinterpret_cast<const char*>(oid.data), oid.size);
    // A trailing NUL counted in the size is dropped so that the text compares equal to the
    // constant.
    if (!purpose.empty() && purpose.back() == '\0') purpose.remove_suffix(1);
    if (purpose != required) return std::unexpected(TlsSetupError::InvalidKeyUsage);
    has_required = true;
  }
  // An extension listing no purpose ends the loop at index 0 with has_required still false.
  if (!has_required) return std::unexpected(TlsSetupError::InvalidKeyUsage);
  return {};
}

}  // namespace

std::expected<void, TlsSetupError> check_certificate(std::span<const std::uint8_t> certificate_der,
                                                     const SpkiPin& expected_pin,
                                                     protocol::EndpointRole role,
                                                     std::int64_t now_unix_seconds) {
  const auto certificate = X509Certificate::parse(certificate_der);
  if (!certificate) return std::unexpected(certificate.error());
  // Pin and parse errors pass through unchanged.
  const auto pin = SpkiPin::of_subject_public_key_info(certificate->subject_public_key_info_der());
  if (!pin) return std::unexpected(pin.error());
  if (*pin != expected_pin) return std::unexpected(TlsSetupError::PinMismatch);

  // The clock is checked before the certificate's dates, so a negative time or one past 9999 is
  // refused whatever the certificate says.
  if (now_unix_seconds < 0 || now_unix_seconds > kLastCertificateSecond) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  if (!within_validity(certificate->handle(), now_unix_seconds)) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  return check_key_usage(certificate->handle(), role);
}

}  // namespace tw::security
