// The viewer's TLS 1.3 set-up for a QUIC connection to a host: its own certificate (and any
// issuers) with its key for mutual authentication, the host checked against one SPKI pin,
// and one application protocol. Live sessions and pairing share it.
#pragma once

#include <gnutls/gnutls.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/transport/quic_connection.h"

namespace tw::client {

struct ClientTlsOptions {
  std::vector<std::uint8_t> certificateDer;
  std::vector<std::uint8_t> privateKeyDer;  // PKCS#8, unencrypted
  // Certificates sent after the client's own, issuer first.
  std::vector<std::vector<std::uint8_t>> issuersDer;
  // The host must present exactly one certificate whose SubjectPublicKeyInfo hashes to this.
  // Only tests leave it empty, to reach a host whose key they do not know.
  std::optional<std::array<std::uint8_t, 32>> hostPin;
  // nullopt offers no application protocol at all.
  std::optional<std::string> applicationProtocol = "tellwind/1";
};

enum class ClientTlsError { credentials, keyMismatch };

// The TLS material of one client connection. The set-up points into it, and it remembers the
// connection's session so that the caller can derive exporter secrets from it.
class ClientTls : public std::enable_shared_from_this<ClientTls> {
 public:
  static std::expected<std::shared_ptr<ClientTls>, ClientTlsError> create(
      const ClientTlsOptions& options);
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  // Configures each new session; the set-up keeps this object alive.
  [[nodiscard]] transport::TlsSessionSetup sessionSetup();
  // RFC 5705 keying material of the last configured session, without context; false when the
  // session is gone or not yet established.
  [[nodiscard]] bool exportKeyingMaterial(std::span<const char> label,
                                          std::span<std::uint8_t> out) const;
  // True once a host showed a certificate whose key is not the pinned one: the handshake failed
  // on this side, and it will again until the host is paired anew.
  [[nodiscard]] bool hostKeyMismatched() const { return hostKeyMismatched_; }

 private:
  ClientTls() = default;
  static int verifyHost(gnutls_session_t session);
  int configure(gnutls_session_t session);

  gnutls_certificate_credentials_t credentials_ = nullptr;
  std::optional<std::array<std::uint8_t, 32>> hostPin_;
  // Written and read on the connection's io thread only.
  bool hostKeyMismatched_ = false;
  std::optional<std::string> applicationProtocol_;
  gnutls_session_t session_ = nullptr;
};

}  // namespace tw::client
