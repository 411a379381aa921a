// The trust record document a finished pairing hands back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace tw::host {

// The core's trust record, decoded as it arrives: nothing is checked but the JSON shape.
struct CoreTrustRecord {
  std::vector<std::uint8_t> device_id;
  std::uint8_t role = 0;
  std::vector<std::uint8_t> identity_public_key;
  std::vector<std::uint8_t> tls_spki_sha256;
  bool revoked = false;
  friend bool operator==(const CoreTrustRecord&, const CoreTrustRecord&) = default;
};

enum class CoreTrustRecordError : std::uint8_t { invalidDocument };

// One JSON object with the members "device_id", "role", "identity_public_key",
// "tls_spki_sha256" and "revoked" in any order (others are ignored): byte lists as arrays of
// integers 0 to 255, role an integer 0 to 255, revoked a boolean. Anything else is
// invalidDocument.
[[nodiscard]] std::expected<CoreTrustRecord, CoreTrustRecordError> decodeCoreTrustRecord(
    std::span<const std::uint8_t> json);

}  // namespace tw::host
