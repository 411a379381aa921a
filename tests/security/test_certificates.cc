/*
 * Builds throwaway X.509 certificates and PKCS#8 keys with GnuTLS for tests. make_certificate
 * generates a key of the requested kind and fills in a version 3 certificate from a
 * CertificateSpec. It then signs either with that key or with an issuer's certificate and key
 * imported again from DER. Finally it exports both as DER and derives the SpkiPin from the
 * exported certificate. Every GnuTLS call goes through require, so a refused step becomes a
 * std::runtime_error naming that step. The two convenience makers vary only the key purposes and
 * the common name.
 */
#include "tests/security/test_certificates.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <stdexcept>

#include "core/security/gnutls_handles.h"

namespace tw::security::testing {
namespace {

// GnuTLS reports failure as a negative code, so only rc below zero throws; the message joins the
// step name with gnutls_strerror's text, e.g. "test certificate: serial: " followed by the
// library's description.
void require(int rc, const char* what) {
  if (rc < 0) {
    throw std::runtime_error(std::string("test certificate: ") + what + ": " + gnutls_strerror(rc));
  }
}

// The datum points straight at the caller's bytes without copying, so the vector must outlive
// every use; the const_cast is needed only because gnutls_datum_t holds a non-const pointer.
gnutls_datum_t datum_of(const protocol::Bytes& bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

X509PrivateKeyHandle new_key(KeyKind kind) {
  gnutls_x509_privkey_t raw = nullptr;
  require(gnutls_x509_privkey_init(&raw), "key init");
  X509PrivateKeyHandle key(raw);
  // Any kind other than EcdsaP256 produces Ed25519; in both calls the bits argument is the curve
  // packed by GNUTLS_CURVE_TO_BITS, not a key length.
  if (kind == KeyKind::EcdsaP256) {
    require(
        gnutls_x509_privkey_generate2(
            raw, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0, nullptr, 0),
        "ECDSA key");
  } else {
    require(gnutls_x509_privkey_generate2(raw, GNUTLS_PK_EDDSA_ED25519,
                                          GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_ED25519), 0,
                                          nullptr, 0),
            "Ed25519 key");
  }
  return key;
}

X509PrivateKeyHandle import_key(const protocol::Bytes& der) {
  gnutls_x509_privkey_t raw = nullptr;
  require(gnutls_x509_privkey_init(&raw), "key init");
  X509PrivateKeyHandle key(raw);
  const gnutls_datum_t datum = datum_of(der);
  // Import with no password and no flags, which reads the unencrypted PKCS#8 that make_certificate
  // exports.
  require(gnutls_x509_privkey_import2(raw, &datum, GNUTLS_X509_FMT_DER, nullptr, 0), "key import");
  return key;
}

X509CertificateHandle import_certificate(const protocol::Bytes& der) {
  gnutls_x509_crt_t raw = nullptr;
  require(gnutls_x509_crt_init(&raw), "certificate init");
  X509CertificateHandle certificate(raw);
  const gnutls_datum_t datum = datum_of(der);
  require(gnutls_x509_crt_import(raw, &datum, GNUTLS_X509_FMT_DER), "certificate import");
  return certificate;
}

// Copies the exported bytes into a Bytes vector, so the result no longer refers to the buffer's
// memory.
protocol::Bytes take(const GnutlsBuffer& buffer) {
  return protocol::Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Ed25519 signs the whole message with its built-in hash, which GnuTLS names SHA-512.
gnutls_digest_algorithm_t digest_for(gnutls_x509_privkey_t signer) {
  return gnutls_x509_privkey_get_pk_algorithm(signer) == GNUTLS_PK_EDDSA_ED25519
             ? GNUTLS_DIG_SHA512
             : GNUTLS_DIG_SHA256;
}

}  // namespace

TestCertificate make_certificate(const CertificateSpec& wanted, const TestCertificate* issuer) {
  X509PrivateKeyHandle key = new_key(wanted.key_kind);

  gnutls_x509_crt_t raw = nullptr;
  require(gnutls_x509_crt_init(&raw), "certificate init");
  X509CertificateHandle certificate(raw);
  require(gnutls_x509_crt_set_version(raw, 3), "version");
  std::array<unsigned char, 12> serial{};
  // The serial is 12 random bytes from the nonce generator rather than a counter, so certificates
  // made in one run do not repeat serials.
  require(gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()), "serial");
  // Clearing the top bit keeps the DER INTEGER positive, and setting the low bit keeps the first
  // byte nonzero, e.g. 0x80 becomes 0x01 and 0xFE becomes 0x7F, so the serial always takes all 12
  // bytes.
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x01);
  require(gnutls_x509_crt_set_serial(raw, serial.data(), serial.size()), "serial");
  require(gnutls_x509_crt_set_dn_by_oid(raw, GNUTLS_OID_X520_COMMON_NAME, 0,
                                        wanted.common_name.data(), wanted.common_name.size()),
          "subject");
  require(gnutls_x509_crt_set_key(raw, key.get()), "public key");
  require(gnutls_x509_crt_set_activation_time(raw, static_cast<time_t>(wanted.not_before)),
          "not before");
  require(gnutls_x509_crt_set_expiration_time(raw, static_cast<time_t>(wanted.not_after)),
          "not after");
  // A CA gets CA:TRUE, a leaf CA:FALSE; the negative path length leaves the length constraint out.
  require(gnutls_x509_crt_set_basic_constraints(raw, wanted.certificate_authority ? 1 : 0, -1),
          "basic constraints");
  // A CA may only sign certificates and CRLs, while a leaf may only make digital signatures.
  require(gnutls_x509_crt_set_key_usage(raw, wanted.certificate_authority
                                                 ? GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN
                                                 : GNUTLS_KEY_DIGITAL_SIGNATURE),
          "key usage");
  // nullopt adds no extended key usage at all; an empty vector likewise makes no set call.
  if (wanted.key_purposes) {
    for (const std::string& oid : *wanted.key_purposes) {
      require(gnutls_x509_crt_set_key_purpose_oid(raw, oid.c_str(), 0), "key purpose");
    }
  }

  // A self-signed certificate names itself as issuer. Otherwise the issuer's subject becomes this
  // issuer name, and the issuer's key type, not this certificate's, picks the digest, so an
  // Ed25519 authority signs an ECDSA leaf with SHA-512.
  if (issuer == nullptr) {
    require(gnutls_x509_crt_sign2(raw, raw, key.get(), digest_for(key.get()), 0), "self-sign");
  } else {
    X509CertificateHandle issuer_certificate = import_certificate(issuer->certificate_der);
    X509PrivateKeyHandle issuer_key = import_key(issuer->private_key_der);
    require(gnutls_x509_crt_sign2(raw, issuer_certificate.get(), issuer_key.get(),
                                  digest_for(issuer_key.get()), 0),
            "issue");
  }

  GnutlsBuffer certificate_der;
  require(gnutls_x509_crt_export2(raw, GNUTLS_X509_FMT_DER, certificate_der.out()), "export");
  GnutlsBuffer key_der;
  require(gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr,
                                            GNUTLS_PKCS_PLAIN, key_der.out()),
          "key export");
  protocol::Bytes certificate_bytes = take(certificate_der);
  // The pin is read back from the exported DER, so it matches exactly the bytes a peer receives; a
  // fresh certificate that yields no pin throws rather than returning an unusable fixture.
  const auto pin = SpkiPin::from_certificate_der(certificate_bytes);
  if (!pin) throw std::runtime_error("test certificate: pin of a fresh certificate");
  return TestCertificate{std::move(certificate_bytes), take(key_der), *pin};
}

TestCertificate make_client_certificate() { return make_certificate(CertificateSpec{}); }

TestCertificate make_host_certificate() {
  CertificateSpec wanted;
  // Replacing the default list drops clientAuth, so the host certificate carries serverAuth alone.
  wanted.key_purposes = std::vector<std::string>{kServerAuth};
  wanted.common_name = "tellwind test host";
  return make_certificate(wanted);
}

}  // namespace tw::security::testing
