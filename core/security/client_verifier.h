// The three decisions on a client's certificate chain, taken inside the TLS handshake.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <variant>

#include "core/protocol/message.h"
#include "core/security/spki_pin.h"

namespace tw::security {

// The certificates a client presented, end-entity first, each as DER.
using CertificateChain = std::span<const std::span<const std::uint8_t>>;

// Accepts exactly one certificate: the one with `pin`, valid now, for `role`.
struct PinnedVerifier {
  protocol::EndpointRole role;
  SpkiPin pin;

  [[nodiscard]] bool accepts(CertificateChain chain, std::int64_t now_unix_seconds) const;
};

// Accepts any client certificate whose pin is in `pins`; an empty set accepts nobody.
struct TrustedClientVerifier {
  std::set<SpkiPin> pins;

  [[nodiscard]] bool accepts(CertificateChain chain, std::int64_t now_unix_seconds) const;
};

// Accepts any well-formed, currently valid client certificate. Pairing only: the pairing
// exchange itself establishes who the client is.
struct UnpinnedPairingClientVerifier {
  [[nodiscard]] bool accepts(CertificateChain chain, std::int64_t now_unix_seconds) const;
};

using ClientVerifier =
    std::variant<PinnedVerifier, TrustedClientVerifier, UnpinnedPairingClientVerifier>;

[[nodiscard]] bool verifier_accepts(const ClientVerifier& verifier, CertificateChain chain,
                                    std::int64_t now_unix_seconds);

}  // namespace tw::security
