// The roles around the network configuration: its store, the credential generator and the
// discovery of the machine's private addresses.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/stores/host_configuration_store_error.h"
#include "host/kit/stores/host_date.h"
#include "host/kit/stores/host_network_configuration.h"
#include "host/kit/stores/trusted_device_store_error.h"

namespace tw::host {

// Safe to call from any thread; blocks until done.
class HostConfigurationStoring {
 public:
  virtual ~HostConfigurationStoring() = default;
  // nullopt when nothing usable is stored (absent, above 40,960 bytes, or not decodable);
  // invalidRecord for a stored configuration that decodes but breaks a rule.
  [[nodiscard]] virtual std::expected<std::optional<HostNetworkConfiguration>,
                                      TrustedDeviceStoreError>
  load() = 0;
  [[nodiscard]] virtual std::expected<void, TrustedDeviceStoreError> save(
      const HostNetworkConfiguration& configuration) = 0;
};

struct GeneratedHostCredentials {
  std::vector<std::uint8_t> certificateDER;
  std::vector<std::uint8_t> privateKeyPKCS8;
  HostDate notBefore;
  HostDate notAfter;
  friend bool operator==(const GeneratedHostCredentials&,
                         const GeneratedHostCredentials&) = default;
};

class HostCredentialGenerating {
 public:
  virtual ~HostCredentialGenerating() = default;
  // Fails with generationFailed.
  [[nodiscard]] virtual std::expected<GeneratedHostCredentials, HostConfigurationStoreError>
  generate() = 0;
};

class HostAddressDiscovering {
 public:
  virtual ~HostAddressDiscovering() = default;
  // Private IPv4 addresses of up, non-loopback interfaces as dotted texts, without
  // duplicates, sorted as texts. Fails with noPrivateAddress when the interfaces cannot
  // be enumerated.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, HostConfigurationStoreError>
  privateUnicastAddresses() = 0;
};

}  // namespace tw::host
