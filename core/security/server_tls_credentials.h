// What every server-side TLS configuration applies to a session: the host's certificate and key,
// TLS 1.3-only priorities and the client verifier.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/security/client_verifier.h"
#include "core/security/gnutls_handles.h"
#include "core/security/tls_setup_error.h"

namespace tw::security {

class ServerTlsCredentials {
 public:
  // Loads a chain of exactly this one certificate and its key; the key must match the
  // certificate. The certificate itself must already have passed `check_certificate`.
  [[nodiscard]] static std::expected<ServerTlsCredentials, TlsSetupError> create(
      std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> private_key_der,
      ClientVerifier verifier);

  ServerTlsCredentials(ServerTlsCredentials&&) = default;
  ServerTlsCredentials& operator=(ServerTlsCredentials&&) = delete;

  // The session keeps pointers into this object: it must stay where it is, unchanged, for as long
  // as the session lives.
  [[nodiscard]] int configure(gnutls_session_t session) const;

  [[nodiscard]] const ClientVerifier& verifier() const { return verifier_; }

 private:
  ServerTlsCredentials(CertificateCredentialsHandle credentials, PriorityHandle priorities,
                       ClientVerifier verifier)
      : credentials_(std::move(credentials)),
        priorities_(std::move(priorities)),
        verifier_(std::move(verifier)) {}

  CertificateCredentialsHandle credentials_;
  PriorityHandle priorities_;
  ClientVerifier verifier_;
};

}  // namespace tw::security
