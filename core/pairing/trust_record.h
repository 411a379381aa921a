// What a successful pairing hands to the application: the new trusted client.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/pairing/pairing_records.h"
#include "core/protocol/message.h"

namespace tw::pairing {

enum class TrustRecordError : std::uint8_t { InvalidIdentityKey = 0 };

struct TrustRecord {
  Digest32 device_id{};
  std::uint8_t role = static_cast<std::uint8_t>(protocol::EndpointRole::Client);
  protocol::Bytes identity_public_key;
  Digest32 tls_spki_sha256{};
  bool revoked = false;

  // One compact JSON object, keys in the order device_id, role, identity_public_key,
  // tls_spki_sha256, revoked; byte strings as arrays of decimal numbers. The identity key must
  // hold 1 to 16,384 bytes, as in the trust store.
  [[nodiscard]] std::expected<std::string, TrustRecordError> encode() const;

  friend bool operator==(const TrustRecord&, const TrustRecord&) = default;
};

}  // namespace tw::pairing
