// The TLS side of a live connection: the host's configuration plus the application protocol.
#pragma once

#include <memory>
#include <string_view>

#include "core/security/tls_config.h"
#include "core/transport/quic_connection.h"

namespace tw::transport {

inline constexpr std::string_view kApplicationProtocol = "tellwind/1";

// Applies `config` to each new server session and replaces any protocol list
// with exactly "tellwind/1"; a client that offers no protocol at all fails the
// handshake.
[[nodiscard]] TlsSessionSetup live_server_session_setup(
    std::shared_ptr<const security::HostTlsConfig> config);

// Replaces any protocol list of the session with exactly `protocol` and fails the handshake
// of a client that offers no protocol at all. 0 or a GnuTLS error code. `protocol` must
// outlive the session.
[[nodiscard]] int require_application_protocol(gnutls_session_t session, std::string_view protocol);

// Whether the setup can configure a QUIC server session at all; 0 or a GnuTLS error code.
[[nodiscard]] int probe_server_session_setup(const TlsSessionSetup& setup);

}  // namespace tw::transport
