// Why a certificate, a pin or a server TLS configuration was refused.
#pragma once

#include <cstdint>

namespace tw::security {

// The numbers are reported to callers; 2 is deliberately unused.
enum class TlsSetupError : std::uint8_t {
  InvalidPin = 0,
  InvalidCertificate = 1,
  PinMismatch = 3,
  InvalidKeyUsage = 4,
};

}  // namespace tw::security
