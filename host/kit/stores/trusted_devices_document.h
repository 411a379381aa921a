// The stored form of the trusted device list: a JSON array of record objects, byte fields
// as standard Base64, dates as seconds since 2001-01-01T00:00:00Z.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/kit/stores/trusted_device_record.h"

namespace tw::host {

// nullopt when the bytes are not such an array (the records are not validated here).
// Members other than the seven known ones are ignored.
[[nodiscard]] std::optional<std::vector<TrustedDeviceRecord>> decodeTrustedDevicesDocument(
    std::span<const std::uint8_t> document);

// nullopt when a record cannot be written as JSON (a name that is not UTF-8, a date
// that is not finite).
[[nodiscard]] std::optional<std::string> encodeTrustedDevicesDocument(
    const std::vector<TrustedDeviceRecord>& records);

}  // namespace tw::host
