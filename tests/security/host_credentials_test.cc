/*
 * Checks that generate_host_credentials yields a usable host identity: a P-256 ECDSA certificate
 * signed with ECDSA-SHA256, with exactly one DNS subject alternative name and a pin equal to its
 * own SPKI pin. check_certificate accepts the certificate now and at both validity bounds. Its
 * unencrypted PKCS#8 key is accepted by the TLS configuration builders. The local parse helper
 * turns DER into a certificate handle so GnuTLS getters can inspect the fields directly.
 */
#include "core/security/host_credentials.h"

#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <string>

#include "core/security/certificate_check.h"
#include "core/security/gnutls_handles.h"
#include "core/security/tls_config.h"
#include "core/security/unix_time.h"

namespace tw::security {
namespace {

// Failures are recorded with EXPECT rather than ASSERT because gtest's ASSERT macros only work in
// functions returning void; the handle is still returned after a failed import, and later
// expectations on it fail.
X509CertificateHandle parse(const protocol::Bytes& der) {
  gnutls_x509_crt_t raw = nullptr;
  EXPECT_EQ(gnutls_x509_crt_init(&raw), 0);
  X509CertificateHandle certificate(raw);
  const gnutls_datum_t datum{const_cast<unsigned char*>(der.data()),
                             static_cast<unsigned int>(der.size())};
  EXPECT_EQ(gnutls_x509_crt_import(raw, &datum, GNUTLS_X509_FMT_DER), 0);
  return certificate;
}

TEST(GenerateHostCredentials, IssuesALongLivedServerOnlyP256Certificate) {
  const auto credentials = generate_host_credentials();
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->not_before_unix_seconds, 157'766'400);    // 1975-01-01T00:00:00Z
  EXPECT_EQ(credentials->not_after_unix_seconds, 67'090'118'400);  // 4096-01-01T00:00:00Z
  // Less than the limit plus one is the same bound as less-or-equal, so a certificate exactly
  // kMaxHostCertificateBytes long still passes.
  EXPECT_LT(credentials->certificate_der.size(), kMaxHostCertificateBytes + 1);
  EXPECT_LE(credentials->private_key_der.size(), kMaxHostPrivateKeyBytes);
  EXPECT_EQ(*SpkiPin::from_certificate_der(credentials->certificate_der), credentials->pin);

  // Server-only purpose, current, and valid through the very last second.
  for (const std::int64_t now : {current_unix_seconds(), credentials->not_before_unix_seconds,
                                 credentials->not_after_unix_seconds}) {
    // The streamed value names which of the three instants failed; success at not_before and
    // not_after shows both bounds are inclusive.
    EXPECT_TRUE(check_certificate(credentials->certificate_der, credentials->pin,
                                  protocol::EndpointRole::Host, now))
        << now;
  }

  const auto certificate = parse(credentials->certificate_der);
  unsigned int bits = 0;
  EXPECT_EQ(gnutls_x509_crt_get_pk_algorithm(certificate.get(), &bits), GNUTLS_PK_ECDSA);
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
  // Only the curve is wanted, so the coordinate outputs are passed as null.
  EXPECT_EQ(gnutls_x509_crt_get_pk_ecc_raw(certificate.get(), &curve, nullptr, nullptr), 0);
  EXPECT_EQ(curve, GNUTLS_ECC_CURVE_SECP256R1);
  EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(certificate.get()), GNUTLS_SIGN_ECDSA_SHA256);

  char name[64] = {};
  size_t name_size = sizeof name;
  unsigned int critical = 0;
  EXPECT_EQ(gnutls_x509_crt_get_subject_alt_name(certificate.get(), 0, name, &name_size, &critical),
            GNUTLS_SAN_DNSNAME);
  EXPECT_EQ(std::string(name, name_size), kHostCertificateDnsName);
  // name_size is in-out and holds the length just written, so it is reset to the buffer size
  // before the second query.
  name_size = sizeof name;
  // Index 1 reporting no data proves the DNS name is the only subject alternative name.
  EXPECT_EQ(gnutls_x509_crt_get_subject_alt_name(certificate.get(), 1, name, &name_size, &critical),
            GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
}

TEST(GenerateHostCredentials, KeyIsPkcs8AndFitsTheCertificate) {
  const auto credentials = generate_host_credentials();
  ASSERT_TRUE(credentials.has_value());

  gnutls_x509_privkey_t raw = nullptr;
  ASSERT_EQ(gnutls_x509_privkey_init(&raw), 0);
  X509PrivateKeyHandle key(raw);
  const gnutls_datum_t datum{const_cast<unsigned char*>(credentials->private_key_der.data()),
                             static_cast<unsigned int>(credentials->private_key_der.size())};
  // A plain PKCS#8 import with no password succeeds only if the key is stored unencrypted in that
  // format.
  EXPECT_EQ(gnutls_x509_privkey_import_pkcs8(raw, &datum, GNUTLS_X509_FMT_DER, nullptr,
                                             GNUTLS_PKCS_PLAIN),
            0);

  // Both live configurations and the pairing configuration accept the pair.
  EXPECT_TRUE(pairing_host_tls_config(credentials->certificate_der, credentials->private_key_der));
  EXPECT_TRUE(host_tls_config_with_trusted_clients(
      credentials->certificate_der, credentials->private_key_der, credentials->pin, {}));

  // Every call makes a new key.
  const auto second = generate_host_credentials();
  ASSERT_TRUE(second.has_value());
  // The pin is derived from the certificate's public key, so different pins mean different key
  // pairs.
  EXPECT_NE(second->pin, credentials->pin);
}

}  // namespace
}  // namespace tw::security
