// The checks a peer certificate must pass before it is trusted: pin, validity, key usage.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/protocol/message.h"
#include "core/security/spki_pin.h"
#include "core/security/tls_setup_error.h"

namespace tw::security {

// Compares the pin first, so a foreign certificate is reported as `PinMismatch` whatever else is
// wrong with it. Both validity bounds are inclusive. A `Host` certificate must name exactly
// serverAuth as extended key usage, a `Client` certificate exactly clientAuth.
[[nodiscard]] std::expected<void, TlsSetupError> check_certificate(
    std::span<const std::uint8_t> certificate_der, const SpkiPin& expected_pin,
    protocol::EndpointRole role, std::int64_t now_unix_seconds);

}  // namespace tw::security
