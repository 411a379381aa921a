/*
 * Builds the host's self-signed TLS identity. It generates an ECDSA P-256 key, then issues a
 * certificate for that key and signs it with the key itself. It exports both as DER and checks
 * their sizes. It then re-parses the exported certificate to read back its validity and derive its
 * SPKI pin. Every GnuTLS object lives in an owning handle, so any early return frees whatever was
 * made so far.
 */
#include "core/security/host_credentials.h"

#include <gnutls/crypto.h>

#include <array>
#include <cstring>

#include "core/security/gnutls_handles.h"
#include "core/security/x509_certificate.h"

namespace tw::security {
namespace {

// 1975-01-01T00:00:00Z and 4096-01-01T00:00:00Z. GnuTLS writes dates from 2050 on as
// GeneralizedTime and time_t is 64 bits wide here, so both survive the round trip.
constexpr std::int64_t kNotBefore = 157'766'400;
constexpr std::int64_t kNotAfter = 67'090'118'400;
// Without this, the cast of kNotAfter to time_t below could not hold the value.
static_assert(sizeof(time_t) >= 8, "certificate validity runs past 2038");

constexpr char kCommonName[] = "Tellwind Host";
// 16 bytes give the 128-bit serial.
constexpr std::size_t kSerialBytes = 16;

std::expected<X509PrivateKeyHandle, HostCredentialsError> generate_key() {
  gnutls_x509_privkey_t raw = nullptr;
  if (gnutls_x509_privkey_init(&raw) < 0) {
    return std::unexpected(HostCredentialsError::KeyGenerationFailed);
  }
  // Ownership is taken right after init, so a failed generation below still frees the key.
  X509PrivateKeyHandle key(raw);
  // GNUTLS_CURVE_TO_BITS puts the curve into the bits argument, which selects P-256 rather than a
  // key size.
  if (gnutls_x509_privkey_generate2(raw, GNUTLS_PK_ECDSA,
                                    GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0, nullptr,
                                    0) < 0) {
    return std::unexpected(HostCredentialsError::KeyGenerationFailed);
  }
  return key;
}

// A positive, non-zero 128-bit serial; nothing reads it, but issuers must not repeat one.
bool set_random_serial(gnutls_x509_crt_t certificate) {
  std::array<unsigned char, kSerialBytes> serial{};
  if (gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()) < 0) return false;
  // Clearing the top bit keeps the integer positive, and setting the low bit makes it non-zero.
  // For example, 0x80 becomes 0x01 and 0xFF becomes 0x7F, so the first byte always lies in 0x01 to
  // 0x7F.
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x01);
  return gnutls_x509_crt_set_serial(certificate, serial.data(), serial.size()) >= 0;
}

std::expected<X509CertificateHandle, HostCredentialsError> issue_certificate(
    gnutls_x509_privkey_t key) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) {
    return std::unexpected(HostCredentialsError::CertificateIssuanceFailed);
  }
  X509CertificateHandle certificate(raw);
  // && stops at the first failing step. sign2 comes last because the signature covers every field
  // set before it. The basic constraints mark the certificate as no CA (0), and -1 sets no path
  // length.
  const bool issued =
      gnutls_x509_crt_set_version(raw, 3) >= 0 && set_random_serial(raw) &&
      gnutls_x509_crt_set_dn_by_oid(raw, GNUTLS_OID_X520_COMMON_NAME, 0, kCommonName,
                                    std::strlen(kCommonName)) >= 0 &&
      gnutls_x509_crt_set_key(raw, key) >= 0 &&
      gnutls_x509_crt_set_activation_time(raw, static_cast<time_t>(kNotBefore)) >= 0 &&
      gnutls_x509_crt_set_expiration_time(raw, static_cast<time_t>(kNotAfter)) >= 0 &&
      gnutls_x509_crt_set_subject_alt_name(raw, GNUTLS_SAN_DNSNAME, kHostCertificateDnsName,
                                           std::strlen(kHostCertificateDnsName),
                                           GNUTLS_FSAN_SET) >= 0 &&
      gnutls_x509_crt_set_basic_constraints(raw, 0, -1) >= 0 &&
      gnutls_x509_crt_set_key_usage(raw, GNUTLS_KEY_DIGITAL_SIGNATURE) >= 0 &&
      gnutls_x509_crt_set_key_purpose_oid(raw, GNUTLS_KP_TLS_WWW_SERVER, 0) >= 0 &&
      gnutls_x509_crt_sign2(raw, raw, key, GNUTLS_DIG_SHA256, 0) >= 0;
  // A half-built certificate is freed by its handle on this return.
  if (!issued) return std::unexpected(HostCredentialsError::CertificateIssuanceFailed);
  return certificate;
}

protocol::Bytes to_bytes(const GnutlsBuffer& buffer) {
  // Copies the bytes out, because GnuTLS's buffer is freed when the GnutlsBuffer is destroyed.
  return protocol::Bytes(buffer.data(), buffer.data() + buffer.size());
}

}  // namespace

std::expected<HostCredentials, HostCredentialsError> generate_host_credentials() {
  auto key = generate_key();
  if (!key) return std::unexpected(key.error());
  // The key handle keeps ownership; issue_certificate only borrows the raw key.
  auto certificate = issue_certificate(key->get());
  if (!certificate) return std::unexpected(certificate.error());

  GnutlsBuffer certificate_der;
  if (gnutls_x509_crt_export2(certificate->get(), GNUTLS_X509_FMT_DER, certificate_der.out()) < 0) {
    return std::unexpected(HostCredentialsError::CertificateIssuanceFailed);
  }
  GnutlsBuffer key_der;
  // Exported as plain PKCS#8 with no password, matching HostCredentials.
  if (gnutls_x509_privkey_export2_pkcs8(key->get(), GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN,
                                        key_der.out()) < 0) {
    return std::unexpected(HostCredentialsError::KeyGenerationFailed);
  }
  // Both limits are checked after both exports. For example, a 16'385-byte certificate returns
  // TooLarge.
  if (certificate_der.size() > kMaxHostCertificateBytes ||
      key_der.size() > kMaxHostPrivateKeyBytes) {
    return std::unexpected(HostCredentialsError::TooLarge);
  }

  // Read the validity back from the encoded certificate rather than trusting the constants, so a
  // time encoding problem shows up here and not at a peer.
  protocol::Bytes certificate_bytes = to_bytes(certificate_der);
  const auto parsed = X509Certificate::parse(certificate_bytes);
  if (!parsed) return std::unexpected(HostCredentialsError::CertificateIssuanceFailed);
  const std::int64_t not_before = gnutls_x509_crt_get_activation_time(parsed->handle());
  const std::int64_t not_after = gnutls_x509_crt_get_expiration_time(parsed->handle());
  // GnuTLS reports a time it cannot read as -1, so any negative value counts as unreadable.
  if (not_before < 0 || not_after < 0) {
    return std::unexpected(HostCredentialsError::ValidityUnreadable);
  }
  const auto pin = SpkiPin::of_subject_public_key_info(parsed->subject_public_key_info_der());
  if (!pin) return std::unexpected(HostCredentialsError::CertificateIssuanceFailed);

  // certificate_bytes is moved only here, after the parse and the pin have finished reading it.
  return HostCredentials{std::move(certificate_bytes), to_bytes(key_der), *pin, not_before,
                         not_after};
}

}  // namespace tw::security
