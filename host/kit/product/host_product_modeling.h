// What the tray asks of the product model.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "host/kit/pairing/host_pairing_core.h"
#include "host/kit/permissions/host_permission.h"
#include "host/kit/product/host_product_status.h"

namespace tw::host {

// Every operation blocks until done and may be called from any thread; the tray calls the
// slow ones (pairing, store access) off its user interface thread where it must stay
// responsive. Failures of the stores and of the pairing core pass through unchanged;
// describe() gives the text the tray shows.
class HostProductModeling {
 public:
  virtual ~HostProductModeling() = default;

  // The status last stored; setupRequired before the first refresh.
  [[nodiscard]] virtual HostProductStatus status() = 0;
  // Permissions first, then the composition's cause (when there is a composition, which
  // re-tries what start-up could not compose), then the device identity, then pairing
  // availability.
  virtual HostProductStatus refresh() = 0;
  // Asks for the permission, then refreshes.
  virtual void request(HostPermission permission) = 0;
  // Only from ready: the status becomes pairing, and returns to ready when the start fails.
  [[nodiscard]] virtual std::expected<PairingPresentation, HostPairingCoreError> beginPairing() = 0;
  // Ends the pairing session, then refreshes.
  virtual void cancelPairing() = 0;
  [[nodiscard]] virtual std::expected<std::vector<TrustedDevice>, PairingOperationError>
  trustedDevices() = 0;
  [[nodiscard]] virtual std::expected<void, PairingOperationError> renameDevice(
      std::string_view id, std::string_view name) = 0;
  // Revokes the device in the store, then has the pairing core end the live session.
  [[nodiscard]] virtual std::expected<void, PairingOperationError> revokeDevice(
      std::string_view id) = 0;
};

}  // namespace tw::host
