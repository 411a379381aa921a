// The live host's configuration document, rebuilt for every session from the network
// configuration and the trusted devices.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/kit/stores/host_network_configuration.h"
#include "host/kit/stores/trusted_device_record.h"
#include "host/kit/stores/trusted_device_store_error.h"

namespace tw::host {

// The version and build number the host reports to tablets.
struct HostBundleInformation {
  std::optional<std::string> shortVersion;
  std::optional<std::string> build;
};

// This build's project version and build number, as CMake set them.
[[nodiscard]] HostBundleInformation projectBundleInformation();

// Compact JSON with sorted keys: "local_bind", the certificate and key in Base64, one
// trusted client per record that is not revoked (in the given order), the codec, and
// "host_version"/"host_build" when both bundle fields are version fields (1 to 64 bytes,
// a leading digit, then letters, digits, '-', '.', '+'). invalidRecord for a codec other
// than exactly "h264" or "hevc", or a document that cannot be written.
[[nodiscard]] std::expected<std::string, TrustedDeviceStoreError> liveHostConfiguration(
    const HostNetworkConfiguration& configuration, std::span<const TrustedDeviceRecord> devices,
    std::string_view codec, const HostBundleInformation& bundle);

}  // namespace tw::host
