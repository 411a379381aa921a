// Server-side TLS 1.3 configurations for the live endpoint and the pairing endpoint.
//
// How to use one for a connection:
//   1. gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_TICKETS | <what the transport needs>).
//      GNUTLS_NO_TICKETS is mandatory: every connection must run a full handshake with client
//      authentication. Never call gnutls_session_ticket_enable_server, which overrides it.
//   2. On QUIC, ngtcp2_crypto_gnutls_configure_server_session(session).
//   3. config->configure_server_session(session), then set ALPN yourself.
//   4. Keep the shared_ptr alive until gnutls_deinit(session): the session points into it.
// configure_server_session owns the session's database pointer (gnutls_db_set_ptr), through which
// the verify callback finds its verifier; it leaves the user pointer (gnutls_session_set_ptr) to
// the QUIC crypto helper. Do not install session-cache functions on the session.
#pragma once

#include <gnutls/gnutls.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "core/security/client_verifier.h"
#include "core/security/server_tls_credentials.h"
#include "core/security/spki_pin.h"
#include "core/security/tls_setup_error.h"
#include "core/security/trusted_device.h"

namespace tw::security {

namespace detail {
// Only the builders below make configurations.
struct BuilderKey {
  explicit BuilderKey() = default;
};
}  // namespace detail

// Live connections: the client must be pinned (one pin, or the set of trusted clients).
// Immutable once built; shared read-only by every handshake, on any thread.
class HostTlsConfig {
 public:
  HostTlsConfig(detail::BuilderKey, ServerTlsCredentials credentials, SpkiPin host_pin)
      : credentials_(std::move(credentials)), host_pin_(host_pin) {}
  HostTlsConfig(const HostTlsConfig&) = delete;
  HostTlsConfig& operator=(const HostTlsConfig&) = delete;

  // Applies the configuration to a fresh server session that the caller created with
  // gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_TICKETS | ...) and already passed to
  // ngtcp2_crypto_gnutls_configure_server_session (when on QUIC). Sets the TLS 1.3-only
  // priorities (they include %DISABLE_TLS13_COMPAT_MODE, which QUIC needs and plain TLS
  // tolerates), the certificate credentials, client certificate required, and the verifier.
  // Never touches gnutls_session_set_ptr (it belongs to ngtcp2's crypto helper) nor ALPN.
  // Returns 0 or a negative GnuTLS error code.
  [[nodiscard]] int configure_server_session(gnutls_session_t session) const {
    return credentials_.configure(session);
  }

  [[nodiscard]] const SpkiPin& host_pin() const { return host_pin_; }
  // A PinnedVerifier or a TrustedClientVerifier.
  [[nodiscard]] const ClientVerifier& client_verifier() const { return credentials_.verifier(); }

 private:
  ServerTlsCredentials credentials_;
  SpkiPin host_pin_;
};

// The pairing endpoint: any well-formed, currently valid client certificate is let through to the
// pairing exchange. Immutable once built; shared read-only by every handshake, on any thread.
class PairingHostTlsConfig {
 public:
  PairingHostTlsConfig(detail::BuilderKey, ServerTlsCredentials credentials, SpkiPin host_pin)
      : credentials_(std::move(credentials)), host_pin_(host_pin) {}
  PairingHostTlsConfig(const PairingHostTlsConfig&) = delete;
  PairingHostTlsConfig& operator=(const PairingHostTlsConfig&) = delete;

  // As HostTlsConfig::configure_server_session.
  [[nodiscard]] int configure_server_session(gnutls_session_t session) const {
    return credentials_.configure(session);
  }

  [[nodiscard]] const SpkiPin& host_pin() const { return host_pin_; }

 private:
  ServerTlsCredentials credentials_;
  SpkiPin host_pin_;
};

// One pinned client. The host certificate must carry `host_pin` and be a current server-only
// certificate; the key must belong to it.
[[nodiscard]] std::expected<std::shared_ptr<const HostTlsConfig>, TlsSetupError> host_tls_config(
    std::span<const std::uint8_t> host_certificate_der,
    std::span<const std::uint8_t> host_private_key_der, const SpkiPin& host_pin,
    const SpkiPin& client_pin);

// Every non-revoked client record; host records and revoked records are left out. An all-zero
// pin among the records used is `InvalidPin`. No records at all builds a configuration that
// refuses every client.
[[nodiscard]] std::expected<std::shared_ptr<const HostTlsConfig>, TlsSetupError>
host_tls_config_with_trusted_clients(std::span<const std::uint8_t> host_certificate_der,
                                     std::span<const std::uint8_t> host_private_key_der,
                                     const SpkiPin& host_pin,
                                     std::span<const TrustedDevice> trusted_devices);

// The host certificate is checked against its own pin: readable, current and server-only.
[[nodiscard]] std::expected<std::shared_ptr<const PairingHostTlsConfig>, TlsSetupError>
pairing_host_tls_config(std::span<const std::uint8_t> host_certificate_der,
                        std::span<const std::uint8_t> host_private_key_der);

}  // namespace tw::security
