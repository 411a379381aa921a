/*
 * Condenses permissions, start-up composition, device identity and pairing availability into one
 * stored status, and forwards the tray's pairing and trusted-device actions to the pairing core
 * and the device store. refresh computes the status without the lock and then stores it under the
 * lock; beginPairing moves the stored status from ready to pairing, and back to ready when the
 * start fails; request and cancelPairing end in a refresh. Only refresh logs, and only when the
 * failure message differs from the one logged last.
 */
#include "host/kit/product/host_product_model.h"

#include <utility>

namespace tw::host {

HostProductModel::HostProductModel(std::shared_ptr<HostPermissionCoordinator> permissions,
                                   std::shared_ptr<DeviceIdentityStoring> identityStore,
                                   std::shared_ptr<HostPairingCore> pairingCore,
                                   std::shared_ptr<TrustedDeviceStoring> trustedDeviceStore,
                                   std::shared_ptr<HostComposing> composition,
                                   std::shared_ptr<HostLogging> logger,
                                   std::function<HostDate()> now)
    : permissions_(std::move(permissions)),
      identityStore_(std::move(identityStore)),
      pairingCore_(std::move(pairingCore)),
      trustedDeviceStore_(std::move(trustedDeviceStore)),
      composition_(std::move(composition)),
      logger_(std::move(logger)),
      now_(std::move(now)) {}

HostProductStatus HostProductModel::status() {
  std::lock_guard guard(lock_);
  return storedStatus_;
}

HostProductStatus HostProductModel::refresh() {
  // Permission problems come before the composition's cause, that before identity problems,
  // and those before pairing.
  HostProductStatus status = HostProductStatus::ready();
  // The inspection and the composition both run on every refresh, even when a permission is
  // already missing, so compose keeps re-trying start-up while permissions are outstanding.
  const HostPermissionReport report = permissions_->inspect();
  const std::optional<std::string> cause =
      composition_ ? composition_->compose() : std::optional<std::string>();
  if (!report.screenRecording.isGranted() || !report.accessibility.isGranted()) {
    status = HostProductStatus::setupRequired();
  } else if (cause) {
    status = HostProductStatus::failed(*cause);
  } else if (!identityStore_->loadOrCreate()) {
    status = HostProductStatus::failed(kIdentityFailureMessage);
  } else if (!pairingCore_->isAvailable()) {
    status = HostProductStatus::failed(kPairingCoreUnavailableMessage);
  }
  // Replaces whatever was stored, pairing included: the session itself goes on until it is
  // cancelled or its attempt ends.
  std::string newFailure;
  {
    std::lock_guard guard(lock_);
    storedStatus_ = status;
    // Any status other than failed gives an empty message, so going from failed to ready resets
    // loggedFailure_ and the same failure arriving later is logged again as new.
    const std::string message = status.failureMessage();
    if (message != loggedFailure_) {
      loggedFailure_ = message;
      newFailure = message;
    }
  }
  // The logger is optional and is called only after the lock is released; without one, the message
  // is still tracked.
  if (!newFailure.empty() && logger_) logger_->error("Host nicht betriebsbereit: " + newFailure);
  return status;
}

void HostProductModel::request(HostPermission permission) {
  (void)permissions_->request(permission);
  (void)refresh();
}

std::expected<PairingPresentation, HostPairingCoreError> HostProductModel::beginPairing() {
  if (!pairingCore_->isAvailable()) return std::unexpected(HostPairingCoreError::unavailable);
  {
    // Checked and changed in one step, so that two callers cannot both start from ready.
    std::lock_guard guard(lock_);
    if (!storedStatus_.isReady()) return std::unexpected(HostPairingCoreError::unavailable);
    storedStatus_ = HostProductStatus::pairing();
  }
  // Runs without the lock while the status already reads pairing, so a concurrent beginPairing
  // gets unavailable, though a concurrent refresh can overwrite pairing.
  auto presentation = pairingCore_->beginPairing();
  if (!presentation) {
    std::lock_guard guard(lock_);
    storedStatus_ = HostProductStatus::ready();
    return std::unexpected(presentation.error());
  }
  return presentation;
}

void HostProductModel::cancelPairing() {
  pairingCore_->cancelPairing();
  (void)refresh();
}

std::expected<std::vector<TrustedDevice>, PairingOperationError>
HostProductModel::trustedDevices() {
  auto records = trustedDeviceStore_->list();
  if (!records) return std::unexpected(records.error());
  std::vector<TrustedDevice> devices;
  devices.reserve(records->size());
  for (const TrustedDeviceRecord& record : *records) devices.push_back(trustedDevice(record));
  return devices;
}

std::expected<void, PairingOperationError> HostProductModel::renameDevice(std::string_view id,
                                                                          std::string_view name) {
  auto renamed = trustedDeviceStore_->rename(id, name);
  if (!renamed) return std::unexpected(renamed.error());
  return {};
}

std::expected<void, PairingOperationError> HostProductModel::revokeDevice(std::string_view id) {
  // The revocation time comes from now_, which the constructor lets a caller replace.
  auto revoked = trustedDeviceStore_->revoke(id, now_());
  if (!revoked) return std::unexpected(revoked.error());
  // The pairing core revokes once more (the store keeps the first date) and ends the live
  // session that runs now.
  return pairingCore_->revokeDevice(id);
}

}  // namespace tw::host
