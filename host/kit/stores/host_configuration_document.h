// The stored form of the network configuration: one JSON object with "bindAddress",
// "port", "certificateDER", "privateKeyPKCS8" (standard Base64), "notBefore" and
// "notAfter" (seconds since 2001-01-01T00:00:00Z).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/kit/stores/host_network_configuration.h"

namespace tw::host {

// nullopt when the bytes are not such an object; the values are not validated here.
[[nodiscard]] std::optional<HostNetworkConfiguration> decodeHostConfigurationDocument(
    std::span<const std::uint8_t> document);

// nullopt when the configuration cannot be written as JSON (a non-finite date, an address
// that is not UTF-8).
[[nodiscard]] std::optional<std::string> encodeHostConfigurationDocument(
    const HostNetworkConfiguration& configuration);

}  // namespace tw::host
