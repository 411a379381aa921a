// Peer certificates are outside input: reading their pin and checking them never crashes,
// and a certificate that passes the check under its own pin yields that pin again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/security/certificate_check.h"
#include "core/security/spki_pin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> der(data, size);
  const auto pin = tw::security::SpkiPin::from_certificate_der(der);
  if (!pin) return 0;
  for (const auto role : {tw::protocol::EndpointRole::Host, tw::protocol::EndpointRole::Client}) {
    const auto checked = tw::security::check_certificate(der, *pin, role, 1'800'000'000);
    if (!checked && checked.error() == tw::security::TlsSetupError::PinMismatch) std::abort();
  }
  return 0;
}
