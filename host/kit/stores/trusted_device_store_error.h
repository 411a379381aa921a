// The errors of the trusted device store, shared by the other stores of lasting state.
#pragma once

#include <cstdint>

namespace tw::host {

struct TrustedDeviceStoreError {
  enum class Kind : std::uint8_t {
    keychainFailure,
    invalidRecord,
    notFound,
    capacityExceeded,
    corruptStore,
  };
  Kind kind = Kind::keychainFailure;
  // The backend's status (see KeychainStatus); 0 for every kind but keychainFailure.
  std::int32_t status = 0;

  [[nodiscard]] static constexpr TrustedDeviceStoreError keychainFailure(std::int32_t status) {
    return {Kind::keychainFailure, status};
  }
  [[nodiscard]] static constexpr TrustedDeviceStoreError invalidRecord() {
    return {Kind::invalidRecord, 0};
  }
  [[nodiscard]] static constexpr TrustedDeviceStoreError notFound() { return {Kind::notFound, 0}; }
  [[nodiscard]] static constexpr TrustedDeviceStoreError capacityExceeded() {
    return {Kind::capacityExceeded, 0};
  }
  [[nodiscard]] static constexpr TrustedDeviceStoreError corruptStore() {
    return {Kind::corruptStore, 0};
  }

  friend bool operator==(const TrustedDeviceStoreError&, const TrustedDeviceStoreError&) = default;
};

}  // namespace tw::host
