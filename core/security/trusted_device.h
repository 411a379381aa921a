// The core library's record of one trusted device.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

#include "core/protocol/message.h"

namespace tw::security {

// SHA-256 of the DER SubjectPublicKeyInfo of a device's Ed25519 identity key.
struct DeviceId {
  std::array<std::uint8_t, 32> bytes{};

  friend auto operator<=>(const DeviceId&, const DeviceId&) = default;
};

struct TrustedDevice {
  DeviceId device_id;
  protocol::EndpointRole role = protocol::EndpointRole::Client;
  protocol::Bytes identity_public_key;
  // The pin of the device's TLS certificate; kept as raw bytes because a stored record may hold
  // a value that is not a valid pin, which the TLS configuration then refuses.
  std::array<std::uint8_t, 32> tls_spki_sha256{};
  bool revoked = false;

  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

}  // namespace tw::security
