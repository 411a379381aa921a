// The host's three lasting stores, the backend they use, and what stops readiness when one
// of them fails.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "host/app/host_environment.h"
#include "host/kit/pairing/host_pairing_core_error.h"
#include "host/kit/stores/device_identity_store.h"
#include "host/kit/stores/host_configuration_store.h"
#include "host/kit/stores/trusted_device_store.h"

namespace tw::app {

// Forwards to the backend chosen last; until one is chosen every call fails with
// unavailable. Lets the stores (and whoever holds them) stay the same objects while start-up
// chooses the backend again.
class SwitchingTrustStoreBackend final : public host::TrustStoreDataBackend {
 public:
  void switchTo(std::shared_ptr<host::TrustStoreDataBackend> backend);
  std::expected<std::optional<host::SecretBlob>, host::KeychainStatus> read() override;
  std::expected<void, host::KeychainStatus> replace(std::span<const std::uint8_t> blob) override;
  std::expected<void, host::KeychainStatus> add(std::span<const std::uint8_t> blob) override;
  std::string describeFailure(host::KeychainStatus status) override;

 private:
  std::shared_ptr<host::TrustStoreDataBackend> current();
  std::mutex lock_;
  std::shared_ptr<host::TrustStoreDataBackend> backend_;  // guarded by lock_
};

struct HostStores {
  std::shared_ptr<SwitchingTrustStoreBackend> identityBackend;
  std::shared_ptr<SwitchingTrustStoreBackend> trustedDevicesBackend;
  std::shared_ptr<SwitchingTrustStoreBackend> configurationBackend;
  std::shared_ptr<host::DeviceIdentityStore> identity;
  std::shared_ptr<host::TrustedDeviceStore> trustedDevices;
  std::shared_ptr<host::HostConfigurationStore> configuration;
};

// The stores, over no backend yet: every call fails with unavailable.
[[nodiscard]] HostStores makeHostStores();

// Chooses the backend the settings and the stored identity ask for (logged once) and puts
// the stores over it. Fails with the cause, one German sentence for the log and the tray:
// no data directory, an unknown backend setting, identities in two backends, a Secret
// Service that does not answer, a file store that is not private.
[[nodiscard]] std::expected<void, std::string> openHostStores(HostStores& stores,
                                                              HostEnvironment& environment);

// Why a store failed, naming the item and what is wrong with it.
[[nodiscard]] std::string describeFailure(SwitchingTrustStoreBackend& backend,
                                          const host::TrustedDeviceStoreError& error);
[[nodiscard]] std::string describeFailure(SwitchingTrustStoreBackend& backend,
                                          const host::DeviceIdentityStoreError& error);
[[nodiscard]] std::string describeFailure(const host::HostConfigurationStoreError& error);

// Any error that can stop the host from being ready, in the order start-up meets them.
using ReadinessFailure =
    std::variant<host::HostConfigurationStoreError, host::TrustedDeviceStoreError,
                 host::DeviceIdentityStoreError, host::HostPairingCoreError>;

// The code "--readiness-status" prints after "readiness=".
[[nodiscard]] std::string_view readinessFailureCode(const ReadinessFailure& failure);

}  // namespace tw::app
