// The summary of one paired tablet that the tray lists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/kit/stores/host_date.h"
#include "host/kit/stores/trusted_device_record.h"

namespace tw::host {

// Identified by id (64 lowercase hexadecimal digits); compares field by field.
struct TrustedDevice {
  std::string id;
  std::string name;
  HostDate pairedAt;
  std::optional<HostDate> revokedAt;
  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

// The summary of a stored record: no keys, no lastSeen.
[[nodiscard]] TrustedDevice trustedDevice(const TrustedDeviceRecord& record);

enum class TrustedDeviceCodingError : std::uint8_t { invalidDocument };

// One JSON object with "id", "name", "pairedAt" and "revokedAt" ("revokedAt" omitted when
// absent); dates are seconds, possibly fractional, since 2001-01-01T00:00:00Z.
[[nodiscard]] std::string encodeTrustedDevice(const TrustedDevice& device);
// Refuses anything but such an object: a missing or mistyped member, a non-finite date.
[[nodiscard]] std::expected<TrustedDevice, TrustedDeviceCodingError> decodeTrustedDevice(
    std::string_view json);

}  // namespace tw::host
