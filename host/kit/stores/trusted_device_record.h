// The application's record of one paired tablet.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/stores/host_date.h"
#include "host/kit/stores/trusted_device_store_error.h"

namespace tw::host {

struct TrustedDeviceRecord {
  std::string id;                               // 64 lowercase hexadecimal digits, the device id
  std::vector<std::uint8_t> identityPublicKey;  // 32 bytes, Ed25519
  std::vector<std::uint8_t> tlsSPKI;            // 32 bytes, SHA-256 of the TLS certificate's SPKI
  std::string name;
  HostDate pairedAt;
  std::optional<HostDate> lastSeen;
  std::optional<HostDate> revokedAt;

  [[nodiscard]] bool isRevoked() const { return revokedAt.has_value(); }
  // Never shows the id: "TrustedDeviceRecord(id: [redacted], name: …, revoked: …)".
  [[nodiscard]] std::string description() const;

  friend bool operator==(const TrustedDeviceRecord&, const TrustedDeviceRecord&) = default;
};

inline constexpr std::size_t kTrustedDeviceNameMaxBytes = 128;

// invalidRecord unless every field follows its rule (see the store's header).
[[nodiscard]] std::expected<void, TrustedDeviceStoreError> validateTrustedDeviceRecord(
    const TrustedDeviceRecord& record);

}  // namespace tw::host
