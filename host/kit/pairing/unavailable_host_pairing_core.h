// The pairing core of a host that cannot pair: refuses everything.
#pragma once

#include "host/kit/pairing/host_pairing_core.h"

namespace tw::host {

// Every query reports unavailability: isAvailable is false, and beginning, listing, renaming and
// revoking all fail with the core's unavailable error, which the tray describes as pairing not
// being available in this build.
class UnavailableHostPairingCore final : public HostPairingCore {
 public:
  bool isAvailable() override { return false; }
  std::expected<PairingPresentation, HostPairingCoreError> beginPairing() override {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  // Cancelling succeeds without effect, since no session can ever exist here.
  void cancelPairing() override {}
  std::expected<std::vector<TrustedDevice>, PairingOperationError> trustedDevices() override {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  std::expected<void, PairingOperationError> renameDevice(std::string_view,
                                                          std::string_view) override {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  std::expected<void, PairingOperationError> revokeDevice(std::string_view) override {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
};

}  // namespace tw::host
