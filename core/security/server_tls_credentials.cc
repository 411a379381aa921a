#include "core/security/server_tls_credentials.h"

#include <vector>

#include "core/security/unix_time.h"
#include "core/security/verify_fault_hook.h"

namespace tw::security {
namespace {

// TLS 1.3 only, with the suites and groups every Tellwind peer speaks. Tickets are refused here
// as well as by GNUTLS_NO_TICKETS at gnutls_init, so that no caller can turn resumption on by
// accident. QUIC forbids the middlebox compatibility mode; plain TLS peers tolerate its absence.
constexpr const char* kPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:"
    "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "%NO_TICKETS:%DISABLE_TLS13_COMPAT_MODE";

gnutls_datum_t borrowed_datum(std::span<const std::uint8_t> bytes) {
  // GnuTLS only reads from the datums it imports.
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// Called by GnuTLS once the client's Certificate and CertificateVerify have been received.
// The session's database pointer carries the verifier: the session cache is never used, and the
// user pointer belongs to the QUIC crypto helper.
int check_client_certificate(gnutls_session_t session) {
  testing::run_verify_fault_hook();
  const auto* verifier = static_cast<const ClientVerifier*>(gnutls_db_get_ptr(session));
  if (verifier == nullptr) return GNUTLS_E_CERTIFICATE_ERROR;
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_CLIENT) != GNUTLS_CRT_X509) {
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  unsigned int count = 0;
  const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
  if (certificates == nullptr || count == 0) return GNUTLS_E_NO_CERTIFICATE_FOUND;

  std::vector<std::span<const std::uint8_t>> chain;
  chain.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    chain.emplace_back(certificates[i].data, certificates[i].size);
  }
  return verifier_accepts(*verifier, chain, current_unix_seconds()) ? 0
                                                                    : GNUTLS_E_CERTIFICATE_ERROR;
}

// GnuTLS calls this from C, through which nothing may unwind: a fault refuses the certificate.
int verify_client_certificate(gnutls_session_t session) noexcept {
  try {
    return check_client_certificate(session);
  } catch (...) {
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
}

}  // namespace

std::expected<ServerTlsCredentials, TlsSetupError> ServerTlsCredentials::create(
    std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> private_key_der,
    ClientVerifier verifier) {
  constexpr std::size_t kMaxInput = 1u << 24;
  if (certificate_der.size() > kMaxInput || private_key_der.size() > kMaxInput) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }

  gnutls_x509_crt_t raw_certificate = nullptr;
  if (gnutls_x509_crt_init(&raw_certificate) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  X509CertificateHandle certificate(raw_certificate);
  const gnutls_datum_t certificate_datum = borrowed_datum(certificate_der);
  if (gnutls_x509_crt_import(raw_certificate, &certificate_datum, GNUTLS_X509_FMT_DER) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }

  gnutls_x509_privkey_t raw_key = nullptr;
  if (gnutls_x509_privkey_init(&raw_key) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  X509PrivateKeyHandle key(raw_key);
  const gnutls_datum_t key_datum = borrowed_datum(private_key_der);
  // No password: an encrypted key is not usable here.
  if (gnutls_x509_privkey_import2(raw_key, &key_datum, GNUTLS_X509_FMT_DER, nullptr, 0) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }

  gnutls_priority_t raw_priorities = nullptr;
  // The version setting is the only thing that can be refused here; it reports as InvalidPin.
  if (gnutls_priority_init2(&raw_priorities, kPriorities, nullptr, 0) < 0) {
    return std::unexpected(TlsSetupError::InvalidPin);
  }
  PriorityHandle priorities(raw_priorities);

  gnutls_certificate_credentials_t raw_credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&raw_credentials) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }
  CertificateCredentialsHandle credentials(raw_credentials);
  // GnuTLS copies both and refuses a key that does not belong to the certificate.
  if (gnutls_certificate_set_x509_key(raw_credentials, &raw_certificate, 1, raw_key) < 0) {
    return std::unexpected(TlsSetupError::InvalidCertificate);
  }

  return ServerTlsCredentials(std::move(credentials), std::move(priorities), std::move(verifier));
}

int ServerTlsCredentials::configure(gnutls_session_t session) const {
  int rc = gnutls_priority_set(session, priorities_.get());
  if (rc < 0) return rc;
  rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_.get());
  if (rc < 0) return rc;
  gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  // No certificate authority names: clients are known by their pin alone.
  gnutls_certificate_send_x509_rdn_sequence(session, 1);
  gnutls_db_set_ptr(session, const_cast<ClientVerifier*>(&verifier_));
  gnutls_session_set_verify_function(session, verify_client_certificate);
  return 0;
}

}  // namespace tw::security
