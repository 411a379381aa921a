// The application's view of pairing: what the product model asks the pairing core.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/kit/pairing/host_pairing_core_error.h"
#include "host/kit/pairing/pairing_presentation.h"
#include "host/kit/pairing/trusted_device.h"
#include "host/kit/stores/trusted_device_store_error.h"

namespace tw::host {

// A device operation fails with the pairing core's own error or with the trusted device
// store's, passed on unchanged.
using PairingOperationError = std::variant<HostPairingCoreError, TrustedDeviceStoreError>;

// The German text the tray shows for the failure.
[[nodiscard]] std::string describe(const PairingOperationError& error);

// Every operation blocks until done and may be called from any thread.
class HostPairingCore {
 public:
  virtual ~HostPairingCore() = default;

  [[nodiscard]] virtual bool isAvailable() = 0;
  // Starts a pairing session and returns what the tray shows; the session then waits in
  // the background for one tablet.
  [[nodiscard]] virtual std::expected<PairingPresentation, HostPairingCoreError> beginPairing() = 0;
  // Ends a waiting session, if any. Never fails.
  virtual void cancelPairing() = 0;
  // Revoked devices included, in the store's order.
  [[nodiscard]] virtual std::expected<std::vector<TrustedDevice>, PairingOperationError>
  trustedDevices() = 0;
  [[nodiscard]] virtual std::expected<void, PairingOperationError> renameDevice(
      std::string_view id, std::string_view name) = 0;
  // Revokes the device and ends the live session that runs now.
  [[nodiscard]] virtual std::expected<void, PairingOperationError> revokeDevice(
      std::string_view id) = 0;
};

}  // namespace tw::host
