/*
 * Configures GnuTLS server sessions for QUIC. The host configuration is applied first, then a
 * single ALPN protocol is set, and a hook after the ClientHello makes the handshake fail when no
 * protocol was negotiated. probe_tls_setup runs the same configure step on a throwaway session to
 * test it up front.
 */
#include "core/transport/tls_session_setup.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/security/gnutls_handles.h"

namespace tw::transport {
namespace {

// GNUTLS_ALPN_MANDATORY lets a ClientHello without the extension through, so
// the negotiated protocol is checked once the ClientHello has been processed.
int require_negotiated_protocol(gnutls_session_t session, unsigned, unsigned, unsigned,
                                const gnutls_datum_t*) noexcept {
  gnutls_datum_t selected{};
  // Any nonzero result, meaning no protocol was selected, aborts the handshake with this error.
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

}  // namespace

int require_application_protocol(gnutls_session_t session, std::string_view protocol) {
  // The datum points into the caller's string and is not copied here. GnuTLS takes a non-const
  // pointer, which is why the const is cast away.
  gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(protocol.data())),
                       static_cast<unsigned>(protocol.size())};
  const int rv = gnutls_alpn_set_protocols(session, &datum, 1, GNUTLS_ALPN_MANDATORY);
  if (rv != 0) return rv;
  gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                     &require_negotiated_protocol);
  return 0;
}

TlsSessionSetup live_tls_setup(std::shared_ptr<const security::HostTlsConfig> config) {
  const security::HostTlsConfig* raw = config.get();
  TlsSessionSetup setup;
  setup.owner = std::move(config);
  // A null config yields an empty configure, which probe_tls_setup reports as
  // GNUTLS_E_INVALID_REQUEST.
  if (raw == nullptr) return setup;
  // The lambda keeps only the raw pointer; owner is what keeps the configuration alive.
  setup.configure = [raw](gnutls_session_t session) {
    const int rv = raw->configure_server_session(session);
    // kApplicationProtocol views a string literal, so it lives as long as any session.
    return rv != 0 ? rv : require_application_protocol(session, kApplicationProtocol);
  };
  return setup;
}

int probe_tls_setup(const TlsSessionSetup& setup) {
  if (!setup.configure) return GNUTLS_E_INVALID_REQUEST;
  gnutls_session_t raw = nullptr;
  const int rv = gnutls_init(&raw, GNUTLS_SERVER | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return rv;
  const security::SessionHandle session(raw);
  if (ngtcp2_crypto_gnutls_configure_server_session(session.get()) != 0) {
    return GNUTLS_E_INTERNAL_ERROR;
  }
  return setup.configure(session.get());
}

}  // namespace tw::transport
