/*
 * Turns the client's DER certificate chain and PKCS#8 key into GnuTLS credentials, sets each
 * session to TLS 1.3 with an optional single ALPN value, and checks the host against a pin. create
 * builds the credentials and installs verifyHost. sessionSetup hands the transport a callback that
 * runs configure. configure stores the session and puts this object in the session's database
 * pointer, so verifyHost can read the pin and record a mismatch. exportKeyingMaterial later
 * derives secrets from the stored session.
 */
#include "client/net/client_tls.h"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include "core/security/spki_pin.h"

namespace tw::client {
namespace {

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_t c) const { gnutls_x509_crt_deinit(c); }
};
using Certificate = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CertificateDeleter>;

struct KeyDeleter {
  void operator()(gnutls_x509_privkey_t k) const { gnutls_x509_privkey_deinit(k); }
};
using PrivateKey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;

// Wraps the bytes without copying, so the vector must outlive every use of the datum.
gnutls_datum_t datum(const std::vector<std::uint8_t>& bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

// The unique_ptr owns the handle from init onward, so a failed import still releases it.
Certificate importCertificate(const std::vector<std::uint8_t>& der) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) != 0) return nullptr;
  Certificate certificate(raw);
  const gnutls_datum_t in = datum(der);
  if (gnutls_x509_crt_import(raw, &in, GNUTLS_X509_FMT_DER) != 0) return nullptr;
  return certificate;
}

}  // namespace

std::expected<std::shared_ptr<ClientTls>, ClientTlsError> ClientTls::create(
    const ClientTlsOptions& options) {
  // Plain new is used because the constructor is private. Ownership by a shared_ptr is what lets
  // sessionSetup call shared_from_this.
  std::shared_ptr<ClientTls> tls(new ClientTls());
  tls->hostPin_ = options.hostPin;
  tls->applicationProtocol_ = options.applicationProtocol;

  // owned keeps every certificate alive until GnuTLS has copied the chain. chain holds the raw
  // handles in order: the leaf first, then the issuers.
  std::vector<Certificate> owned;
  owned.push_back(importCertificate(options.certificateDer));
  for (const auto& issuer : options.issuersDer) owned.push_back(importCertificate(issuer));
  std::vector<gnutls_x509_crt_t> chain;
  for (const auto& certificate : owned) {
    // A failed import of any certificate fails the whole setup.
    if (!certificate) return std::unexpected(ClientTlsError::credentials);
    chain.push_back(certificate.get());
  }
  gnutls_x509_privkey_t rawKey = nullptr;
  if (gnutls_x509_privkey_init(&rawKey) != 0) return std::unexpected(ClientTlsError::credentials);
  PrivateKey key(rawKey);
  const gnutls_datum_t keyDer = datum(options.privateKeyDer);
  if (gnutls_x509_privkey_import_pkcs8(rawKey, &keyDer, GNUTLS_X509_FMT_DER, nullptr,
                                       GNUTLS_PKCS_PLAIN) != 0) {
    return std::unexpected(ClientTlsError::credentials);
  }
  // From here on, the destructor frees credentials_ on every early return.
  if (gnutls_certificate_allocate_credentials(&tls->credentials_) != 0) {
    return std::unexpected(ClientTlsError::credentials);
  }
  // GnuTLS copies the chain and key; it also refuses a key that does not match the leaf.
  const int rv = gnutls_certificate_set_x509_key(tls->credentials_, chain.data(),
                                                 static_cast<int>(chain.size()), rawKey);
  if (rv == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) return std::unexpected(ClientTlsError::keyMismatch);
  if (rv < 0) return std::unexpected(ClientTlsError::credentials);
  gnutls_certificate_set_verify_function(tls->credentials_, &ClientTls::verifyHost);
  return tls;
}

ClientTls::~ClientTls() {
  if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
}

// The session's user pointer belongs to ngtcp2, so this object travels in the (otherwise
// unused on a client) database pointer.
int ClientTls::verifyHost(gnutls_session_t session) {
  auto* tls = static_cast<ClientTls*>(gnutls_db_get_ptr(session));
  if (tls == nullptr) return GNUTLS_E_CERTIFICATE_ERROR;
  // Without a pin, any host certificate is accepted.
  if (!tls->hostPin_) return 0;
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  // Exactly one certificate is required, so a host that also sends issuers is refused.
  if (chain == nullptr || count != 1) return GNUTLS_E_CERTIFICATE_ERROR;
  const auto pin = security::SpkiPin::from_certificate_der({chain[0].data, chain[0].size});
  if (!pin) return GNUTLS_E_CERTIFICATE_ERROR;
  // Only a pin mismatch sets the flag that finish reports as HostKeyMismatch. A certificate that
  // fails to parse stays a plain handshake failure.
  if (pin->bytes() != *tls->hostPin_) {
    tls->hostKeyMismatched_ = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

int ClientTls::configure(gnutls_session_t session) {
  // Kept for exportKeyingMaterial; when several sessions are configured, the last one wins.
  session_ = session;
  // Enables only TLS 1.3 and turns off its middlebox compatibility mode, which QUIC does not
  // allow.
  int rv = gnutls_priority_set_direct(
      session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr);
  if (rv != 0) return rv;
  rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
  if (rv != 0) return rv;
  // verifyHost reads this pointer back; without it, verifyHost refuses every certificate.
  gnutls_db_set_ptr(session, this);
  if (applicationProtocol_) {
    gnutls_datum_t protocol{
        reinterpret_cast<unsigned char*>(const_cast<char*>(applicationProtocol_->data())),
        static_cast<unsigned>(applicationProtocol_->size())};
    rv = gnutls_alpn_set_protocols(session, &protocol, 1, 0);
  }
  return rv;
}

transport::TlsSessionSetup ClientTls::sessionSetup() {
  transport::TlsSessionSetup setup;
  ClientTls* raw = this;
  // owner keeps this object alive, while the lambda captures only a raw pointer and holds no
  // reference of its own.
  setup.owner = shared_from_this();
  setup.configure = [raw](gnutls_session_t session) { return raw->configure(session); };
  return setup;
}

bool ClientTls::exportKeyingMaterial(std::span<const char> label,
                                     std::span<std::uint8_t> out) const {
  if (session_ == nullptr) return false;
  // A zero-length, null context is passed, so the secret is derived without any context value.
  return gnutls_prf_rfc5705(session_, label.size(), label.data(), 0, nullptr, out.size(),
                            reinterpret_cast<char*>(out.data())) == 0;
}

}  // namespace tw::client
