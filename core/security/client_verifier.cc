#include "core/security/client_verifier.h"

#include "core/security/certificate_check.h"

namespace tw::security {
namespace {

using protocol::EndpointRole;

// A client sends exactly its own certificate; an intermediate is never part of a valid chain.
bool is_single_certificate(CertificateChain chain) { return chain.size() == 1; }

// Checks the certificate against its own pin once `pin_allowed` has admitted that pin.
template <class PinAllowed>
bool accepts_own_pin(CertificateChain chain, std::int64_t now, PinAllowed pin_allowed) {
  if (!is_single_certificate(chain)) return false;
  const auto pin = SpkiPin::from_certificate_der(chain.front());
  if (!pin || !pin_allowed(*pin)) return false;
  return check_certificate(chain.front(), *pin, EndpointRole::Client, now).has_value();
}

}  // namespace

bool PinnedVerifier::accepts(CertificateChain chain, std::int64_t now_unix_seconds) const {
  if (!is_single_certificate(chain)) return false;
  return check_certificate(chain.front(), pin, role, now_unix_seconds).has_value();
}

bool TrustedClientVerifier::accepts(CertificateChain chain, std::int64_t now_unix_seconds) const {
  return accepts_own_pin(chain, now_unix_seconds,
                         [this](const SpkiPin& pin) { return pins.contains(pin); });
}

bool UnpinnedPairingClientVerifier::accepts(CertificateChain chain,
                                            std::int64_t now_unix_seconds) const {
  return accepts_own_pin(chain, now_unix_seconds, [](const SpkiPin&) { return true; });
}

bool verifier_accepts(const ClientVerifier& verifier, CertificateChain chain,
                      std::int64_t now_unix_seconds) {
  return std::visit([&](const auto& concrete) { return concrete.accepts(chain, now_unix_seconds); },
                    verifier);
}

}  // namespace tw::security
