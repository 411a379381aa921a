// The errors of creating the network configuration.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "host/kit/stores/trusted_device_store_error.h"

namespace tw::host {

struct HostConfigurationStoreError {
  enum class Kind : std::uint8_t { ambiguousAddresses, noPrivateAddress, generationFailed };
  Kind kind = Kind::noPrivateAddress;
  // ambiguousAddresses only: every candidate, sorted, for the user to choose from.
  std::vector<std::string> candidates;

  [[nodiscard]] static HostConfigurationStoreError ambiguousAddresses(
      std::vector<std::string> candidates) {
    return {Kind::ambiguousAddresses, std::move(candidates)};
  }
  [[nodiscard]] static HostConfigurationStoreError noPrivateAddress() {
    return {Kind::noPrivateAddress, {}};
  }
  [[nodiscard]] static HostConfigurationStoreError generationFailed() {
    return {Kind::generationFailed, {}};
  }

  friend bool operator==(const HostConfigurationStoreError&,
                         const HostConfigurationStoreError&) = default;
};

// What loadOrCreate fails with: its own errors, or the store errors of loading and saving
// (keychainFailure, invalidRecord for a stored configuration that decodes but is invalid).
using HostConfigurationFailure = std::variant<HostConfigurationStoreError, TrustedDeviceStoreError>;

}  // namespace tw::host
