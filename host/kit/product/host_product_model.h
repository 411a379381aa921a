// The one object the tray talks to: the host's status and the user's actions.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "host/kit/host_logging.h"
#include "host/kit/pairing/host_pairing_core.h"
#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/product/host_composing.h"
#include "host/kit/product/host_product_modeling.h"
#include "host/kit/stores/device_identity_storing.h"
#include "host/kit/stores/host_date.h"
#include "host/kit/stores/trusted_device_storing.h"

namespace tw::host {

// The stored status is read and written under the model's lock; no lock is held while the
// permission coordinator, the composition, the identity store, the pairing core or the device
// store work.
//
// With a composition, every refresh asks it first (it re-tries what start-up could not
// compose); its cause becomes the failed status, after the permissions and before the
// identity and the pairing core, so that the tray names the real cause instead of the
// pairing core it lacks. Each new failure message is logged once as an error line.
class HostProductModel final : public HostProductModeling {
 public:
  HostProductModel(
      std::shared_ptr<HostPermissionCoordinator> permissions,
      std::shared_ptr<DeviceIdentityStoring> identityStore,
      std::shared_ptr<HostPairingCore> pairingCore,
      std::shared_ptr<TrustedDeviceStoring> trustedDeviceStore,
      std::shared_ptr<HostComposing> composition = nullptr,
      std::shared_ptr<HostLogging> logger = nullptr,
      std::function<HostDate()> now = [] { return HostDate::now(); });

  HostProductStatus status() override;
  HostProductStatus refresh() override;
  void request(HostPermission permission) override;
  std::expected<PairingPresentation, HostPairingCoreError> beginPairing() override;
  void cancelPairing() override;
  std::expected<std::vector<TrustedDevice>, PairingOperationError> trustedDevices() override;
  std::expected<void, PairingOperationError> renameDevice(std::string_view id,
                                                          std::string_view name) override;
  std::expected<void, PairingOperationError> revokeDevice(std::string_view id) override;

 private:
  std::shared_ptr<HostPermissionCoordinator> permissions_;
  std::shared_ptr<DeviceIdentityStoring> identityStore_;
  std::shared_ptr<HostPairingCore> pairingCore_;
  std::shared_ptr<TrustedDeviceStoring> trustedDeviceStore_;
  std::shared_ptr<HostComposing> composition_;
  std::shared_ptr<HostLogging> logger_;
  std::function<HostDate()> now_;

  std::mutex lock_;
  HostProductStatus storedStatus_ = HostProductStatus::setupRequired();  // guarded by lock_
  std::string loggedFailure_;                                            // guarded by lock_
};

}  // namespace tw::host
