// The host's long-term identity: 32 bytes, the seed of its Ed25519 key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

namespace tw::host {

struct DeviceIdentityStoreError {
  enum class Kind : std::uint8_t { keychainFailure, invalidIdentity };
  Kind kind = Kind::keychainFailure;
  std::int32_t status = 0;  // the backend's status (KeychainStatus); keychainFailure only

  [[nodiscard]] static constexpr DeviceIdentityStoreError keychainFailure(std::int32_t status) {
    return {Kind::keychainFailure, status};
  }
  [[nodiscard]] static constexpr DeviceIdentityStoreError invalidIdentity() {
    return {Kind::invalidIdentity, 0};
  }
  friend bool operator==(const DeviceIdentityStoreError&,
                         const DeviceIdentityStoreError&) = default;
};

using DeviceIdentityKey = std::array<std::uint8_t, 32>;

class DeviceIdentityStoring {
 public:
  virtual ~DeviceIdentityStoring() = default;
  // The stored identity, created on the first call; every later call, in this process or
  // another, returns the same bytes. Safe from any thread; blocks until done.
  [[nodiscard]] virtual std::expected<DeviceIdentityKey, DeviceIdentityStoreError>
  loadOrCreate() = 0;
};

}  // namespace tw::host
