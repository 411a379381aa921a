// The TLS side of a QUIC connection: how each new session is configured, the host's
// configuration plus the application protocol.
#pragma once

#include <gnutls/gnutls.h>

#include <functional>
#include <memory>
#include <string_view>

#include "core/security/tls_config.h"

namespace tw::transport {

inline constexpr std::string_view kApplicationProtocol = "tellwind/1";

// Configures the TLS session of a new connection after ngtcp2's crypto helper
// has; `configure` returns 0 or a GnuTLS error code. Every connection keeps
// `owner` alive until its session is gone, since the session points into it.
struct TlsSessionSetup {
  std::function<int(gnutls_session_t)> configure;
  std::shared_ptr<const void> owner;
};

// Applies `config` to each new server session and replaces any protocol list
// with exactly "tellwind/1"; a client that offers no protocol at all fails the
// handshake.
[[nodiscard]] TlsSessionSetup live_tls_setup(std::shared_ptr<const security::HostTlsConfig> config);

// Replaces any protocol list of the session with exactly `protocol` and fails the handshake
// of a client that offers no protocol at all. 0 or a GnuTLS error code. `protocol` must
// outlive the session.
[[nodiscard]] int require_application_protocol(gnutls_session_t session, std::string_view protocol);

// Whether the setup can configure a QUIC server session at all; 0 or a GnuTLS error code.
[[nodiscard]] int probe_tls_setup(const TlsSessionSetup& setup);

}  // namespace tw::transport
