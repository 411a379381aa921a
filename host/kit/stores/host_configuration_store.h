// The network configuration in one secret item, created on first start and reused while
// it is valid and its address is still assigned.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/kit/stores/host_configuration_storing.h"
#include "host/kit/stores/trust_store_data_backend.h"

namespace tw::host {

class HostConfigurationStore final : public HostConfigurationStoring {
 public:
  static constexpr std::size_t maximumDocumentBytes = 40'960;

  explicit HostConfigurationStore(std::shared_ptr<TrustStoreDataBackend> backend);

  std::expected<std::optional<HostNetworkConfiguration>, TrustedDeviceStoreError> load() override;
  std::expected<void, TrustedDeviceStoreError> save(
      const HostNetworkConfiguration& configuration) override;

  // Returns the stored configuration when it is still valid at `now` and its address is
  // among the discovered ones (whatever was selected); otherwise creates one on the selected
  // address (which must be discovered) or on the only discovered address, with port 47820
  // and fresh credentials, stores it and returns it. Several addresses and no selection
  // fail with ambiguousAddresses. A stored document that is too large or undecodable is
  // replaced; one that decodes but is invalid fails with invalidRecord and stays. The lock
  // is held while loading and while saving, not in between.
  [[nodiscard]] std::expected<HostNetworkConfiguration, HostConfigurationFailure> loadOrCreate(
      HostAddressDiscovering& discovery, HostCredentialGenerating& generator,
      const std::optional<std::string>& selectedAddress, HostDate now);

 private:
  std::expected<std::optional<HostNetworkConfiguration>, TrustedDeviceStoreError> loadLocked();
  std::expected<void, TrustedDeviceStoreError> saveLocked(
      const HostNetworkConfiguration& configuration);

  std::shared_ptr<TrustStoreDataBackend> backend_;
  std::mutex lock_;
};

}  // namespace tw::host
