/*
 * Wraps GnuTLS for the identity store: it generates Ed25519 or ECDSA P-256 private keys as
 * unencrypted PKCS#8 PEM, parses such PEM back into DER plus the key kind, issues a self-signed
 * client certificate for a DER key, and reads a PEM certificate back after checking that it was
 * made for a given key. Keys pass between calls as PKCS#8 DER, so each certificate function
 * re-imports its key through importKey instead of holding a GnuTLS object. Every failure comes
 * back as text built by gnutlsError, never as an exception.
 */
#include "client/identity/identity_crypto.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <cstring>
#include <memory>

#include "core/security/gnutls_handles.h"
#include "core/security/spki_pin.h"

namespace tw::client::crypto {
namespace {

using security::GnutlsBuffer;
using security::X509CertificateHandle;
using security::X509PrivateKeyHandle;

constexpr char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
constexpr char kCommonName[] = "tellwind-viewer";

// Joins the step name with GnuTLS's text for the negative return code, e.g. "key export: "
// followed by that text.
std::string gnutlsError(const char* what, int rc) {
  return std::string(what) + ": " + gnutls_strerror(rc);
}

// GnuTLS datums take a non-const pointer and an unsigned length, hence the casts; the datums built
// here are only read by the import calls.
gnutls_datum_t datumOf(const void* data, std::size_t size) {
  return {static_cast<unsigned char*>(const_cast<void*>(data)), static_cast<unsigned>(size)};
}

// Accepts only unencrypted keys: no password is passed and GNUTLS_PKCS_PLAIN is the only flag.
std::expected<X509PrivateKeyHandle, std::string> importKey(const gnutls_datum_t& datum,
                                                           gnutls_x509_crt_fmt_t format) {
  gnutls_x509_privkey_t raw = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw); rc < 0) {
    return std::unexpected(gnutlsError("key init", rc));
  }
  // The raw key is wrapped before the import, so the handle holds it on the failure return as well
  // as on success.
  X509PrivateKeyHandle key(raw);
  if (int rc = gnutls_x509_privkey_import2(raw, &datum, format, nullptr, GNUTLS_PKCS_PLAIN);
      rc < 0) {
    return std::unexpected(gnutlsError("not a private key", rc));
  }
  return key;
}

std::expected<std::string, std::string> exportPem(gnutls_x509_privkey_t key) {
  GnutlsBuffer pem;
  if (int rc = gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr,
                                                 GNUTLS_PKCS_PLAIN, pem.out());
      rc < 0) {
    return std::unexpected(gnutlsError("key export", rc));
  }
  return std::string(reinterpret_cast<const char*>(pem.data()), pem.size());
}

// Fills a 32-byte SHA-256 key id; a result of any other length counts as failure, so a returned
// Digest32 is always fully written.
std::expected<Digest32, std::string> keyId(gnutls_x509_privkey_t key) {
  Digest32 id{};
  std::size_t size = id.size();
  if (int rc = gnutls_x509_privkey_get_key_id(key, GNUTLS_KEYID_USE_SHA256, id.data(), &size);
      rc < 0 || size != id.size()) {
    return std::unexpected(gnutlsError("key id", rc));
  }
  return id;
}

}  // namespace

std::expected<std::string, std::string> generateKeyPem(KeyKind kind) {
  gnutls_x509_privkey_t raw = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw); rc < 0) {
    return std::unexpected(gnutlsError("key init", rc));
  }
  X509PrivateKeyHandle key(raw);
  // Ed25519 for the identity key and P-256 for the TLS key; the bit count comes from the curve,
  // and no seed or extra flags are passed.
  const int rc = kind == KeyKind::ed25519
                     ? gnutls_x509_privkey_generate2(raw, GNUTLS_PK_EDDSA_ED25519,
                                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_ED25519),
                                                     0, nullptr, 0)
                     : gnutls_x509_privkey_generate2(
                           raw, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1),
                           0, nullptr, 0);
  if (rc < 0) return std::unexpected(gnutlsError("key generation", rc));
  return exportPem(raw);
}

// Returns the key as PKCS#8 DER plus its kind; for Ed25519 it also extracts the raw public key,
// and any other algorithm is refused.
std::expected<KeyInfo, std::string> readKeyPem(const std::string& pem) {
  auto key = importKey(datumOf(pem.data(), pem.size()), GNUTLS_X509_FMT_PEM);
  if (!key) return std::unexpected(key.error());
  KeyInfo info;
  const int algorithm = gnutls_x509_privkey_get_pk_algorithm(key->get());
  if (algorithm == GNUTLS_PK_EDDSA_ED25519) {
    info.kind = KeyKind::ed25519;
    gnutls_datum_t x{};
    // For an Ed25519 key the public key comes back in x alone, in a buffer GnuTLS allocates.
    if (int rc = gnutls_x509_privkey_export_ecc_raw(key->get(), nullptr, &x, nullptr, nullptr);
        rc < 0) {
      return std::unexpected(gnutlsError("Ed25519 public key", rc));
    }
    // The length is checked before the copy, so a short or long buffer never overruns the 32-byte
    // array, and the GnuTLS buffer is freed on both paths before the error return.
    const bool ok = x.size == info.ed25519PublicKey.size();
    if (ok) std::memcpy(info.ed25519PublicKey.data(), x.data, x.size);
    gnutls_free(x.data);
    if (!ok) return std::unexpected(std::string("Ed25519 public key has the wrong length"));
  } else if (algorithm == GNUTLS_PK_ECDSA) {
    info.kind = KeyKind::ecdsaP256;
  } else {
    return std::unexpected(std::string("neither an Ed25519 nor an ECDSA key"));
  }
  // The DER kept in KeyInfo is this export rather than the input text, which is why later imports
  // pass GNUTLS_X509_FMT_DER.
  GnutlsBuffer der;
  if (int rc = gnutls_x509_privkey_export2_pkcs8(key->get(), GNUTLS_X509_FMT_DER, nullptr,
                                                 GNUTLS_PKCS_PLAIN, der.out());
      rc < 0) {
    return std::unexpected(gnutlsError("key export", rc));
  }
  info.pkcs8Der.assign(der.data(), der.data() + der.size());
  return info;
}

std::expected<std::string, std::string> issueClientCertificatePem(const Bytes& keyPkcs8Der,
                                                                  std::int64_t notBefore,
                                                                  std::int64_t notAfter) {
  // The same key is the certificate's subject key and its signer, so the certificate is
  // self-signed.
  auto key = importKey(datumOf(keyPkcs8Der.data(), keyPkcs8Der.size()), GNUTLS_X509_FMT_DER);
  if (!key) return std::unexpected(key.error());
  gnutls_x509_crt_t raw = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw); rc < 0) {
    return std::unexpected(gnutlsError("certificate init", rc));
  }
  X509CertificateHandle certificate(raw);
  std::array<unsigned char, 16> serial{};
  if (int rc = gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()); rc < 0) {
    return std::unexpected(gnutlsError("serial", rc));
  }
  // The first byte always ends up between 0x01 and 0x7F, e.g. 0x80 becomes 0x01 and 0xFE becomes
  // 0x7F.
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x01);  // positive, no padding
  // A braced list evaluates its elements left to right, so signing runs last, after every field is
  // set; every call runs even when an earlier one failed, and the loop below reports the first
  // negative code in list order.
  const int steps[] = {
      gnutls_x509_crt_set_version(raw, 3),
      gnutls_x509_crt_set_serial(raw, serial.data(), serial.size()),
      gnutls_x509_crt_set_dn_by_oid(raw, GNUTLS_OID_X520_COMMON_NAME, 0, kCommonName,
                                    sizeof kCommonName - 1),
      gnutls_x509_crt_set_key(raw, key->get()),
      gnutls_x509_crt_set_activation_time(raw, static_cast<time_t>(notBefore)),
      gnutls_x509_crt_set_expiration_time(raw, static_cast<time_t>(notAfter)),
      gnutls_x509_crt_set_basic_constraints(raw, 0, -1),
      gnutls_x509_crt_set_key_usage(raw, GNUTLS_KEY_DIGITAL_SIGNATURE),
      // A host admits a client certificate only with clientAuth and no other purpose.
      gnutls_x509_crt_set_key_purpose_oid(raw, kClientAuth, 0),
      gnutls_x509_crt_sign2(raw, raw, key->get(), GNUTLS_DIG_SHA256, 0),
  };
  for (int rc : steps) {
    if (rc < 0) return std::unexpected(gnutlsError("certificate", rc));
  }
  GnutlsBuffer pem;
  if (int rc = gnutls_x509_crt_export2(raw, GNUTLS_X509_FMT_PEM, pem.out()); rc < 0) {
    return std::unexpected(gnutlsError("certificate export", rc));
  }
  return std::string(reinterpret_cast<const char*>(pem.data()), pem.size());
}

// Parses one PEM certificate, confirms its SHA-256 key id equals that of the given PKCS#8 key, and
// returns its DER, its SPKI pin and its expiry.
std::expected<CertificateInfo, std::string> readCertificatePem(const std::string& pem,
                                                               const Bytes& keyPkcs8Der) {
  gnutls_x509_crt_t raw = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw); rc < 0) {
    return std::unexpected(gnutlsError("certificate init", rc));
  }
  X509CertificateHandle certificate(raw);
  const gnutls_datum_t datum = datumOf(pem.data(), pem.size());
  if (int rc = gnutls_x509_crt_import(raw, &datum, GNUTLS_X509_FMT_PEM); rc < 0) {
    return std::unexpected(gnutlsError("not a certificate", rc));
  }
  auto key = importKey(datumOf(keyPkcs8Der.data(), keyPkcs8Der.size()), GNUTLS_X509_FMT_DER);
  if (!key) return std::unexpected(key.error());
  // Both ids use GNUTLS_KEYID_USE_SHA256, so equal arrays mean the certificate carries the public
  // half of this private key.
  Digest32 certificateKey{};
  std::size_t size = certificateKey.size();
  if (int rc =
          gnutls_x509_crt_get_key_id(raw, GNUTLS_KEYID_USE_SHA256, certificateKey.data(), &size);
      rc < 0) {
    return std::unexpected(gnutlsError("certificate key id", rc));
  }
  const auto ownKey = keyId(key->get());
  if (!ownKey) return std::unexpected(ownKey.error());
  if (*ownKey != certificateKey) {
    return std::unexpected(std::string("the certificate belongs to another key"));
  }
  GnutlsBuffer der;
  if (int rc = gnutls_x509_crt_export2(raw, GNUTLS_X509_FMT_DER, der.out()); rc < 0) {
    return std::unexpected(gnutlsError("certificate export", rc));
  }
  CertificateInfo info;
  info.der.assign(der.data(), der.data() + der.size());
  // The pin is taken from the same exported DER bytes that are returned in info.der.
  const auto pin = security::SpkiPin::from_certificate_der(info.der);
  if (!pin) return std::unexpected(std::string("certificate without a readable public key"));
  info.pin = pin->bytes();
  // GnuTLS reports an unreadable expiry as (time_t)-1, which is refused here instead of being
  // stored as a time.
  const time_t notAfter = gnutls_x509_crt_get_expiration_time(raw);
  if (notAfter == static_cast<time_t>(-1)) {
    return std::unexpected(std::string("certificate without an expiry time"));
  }
  info.notAfter = static_cast<std::int64_t>(notAfter);
  return info;
}

}  // namespace tw::client::crypto
