// The host's network identity towards tablets: address, port and TLS credentials.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/kit/stores/host_date.h"
#include "host/kit/stores/trusted_device_store_error.h"

namespace tw::host {

// The port of every newly created configuration.
inline constexpr std::uint16_t kDefaultHostPort = 47820;
inline constexpr std::size_t kHostCredentialMaxBytes = 16'384;

struct HostNetworkConfiguration {
  std::string bindAddress;  // dotted IPv4 in a private range
  std::uint16_t port = 0;
  std::vector<std::uint8_t> certificateDER;
  std::vector<std::uint8_t> privateKeyPKCS8;
  HostDate notBefore;
  HostDate notAfter;

  // bindAddress + ":" + port.
  [[nodiscard]] std::string socketAddress() const;

  friend bool operator==(const HostNetworkConfiguration&,
                         const HostNetworkConfiguration&) = default;
};

// RFC 1918: 10/8, 172.16/12, 192.168/16, written as four decimal numbers 0 to 255 without
// leading zeros, separated by dots, and nothing else.
[[nodiscard]] bool isPrivateIPv4Address(std::string_view text);

// invalidRecord unless the address is private, the port is not 0, certificate and key
// hold 1 to 16,384 bytes each and notBefore < notAfter.
[[nodiscard]] std::expected<void, TrustedDeviceStoreError> validateHostNetworkConfiguration(
    const HostNetworkConfiguration& configuration);

}  // namespace tw::host
