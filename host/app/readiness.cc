#include "host/app/readiness.h"

namespace tw::app {
namespace {

constexpr std::uint32_t kPairingLifetimeSeconds = 300;

// Everything start-up would need, in its order; the first failure decides.
std::expected<void, ReadinessFailure> checkReadiness(const ReadinessCollaborators& with) {
  auto stores = with.openStores();
  if (!stores) {
    return std::unexpected(host::TrustedDeviceStoreError::keychainFailure(0));
  }
  auto configuration = stores->configuration->loadOrCreate(*with.addresses, *with.credentials,
                                                           std::nullopt, host::HostDate::now());
  if (!configuration) {
    return std::visit([](const auto& error) { return std::unexpected(ReadinessFailure(error)); },
                      configuration.error());
  }
  const auto identity = stores->identity->loadOrCreate();
  if (!identity) return std::unexpected(identity.error());
  auto pairing = host::EngineHostPairingCore::create(
      *configuration, *identity, stores->trustedDevices, kPairingLifetimeSeconds,
      host::LiveHostPairingHooks{[] {}, [] {}, [] {}}, with.logger, with.pairing);
  if (!pairing) return std::unexpected(pairing.error());
  const auto devices = stores->trustedDevices->list();
  if (!devices) return std::unexpected(devices.error());
  return {};
}

}  // namespace

std::string readiness(const ReadinessCollaborators& collaborators) {
  const auto report = collaborators.permissions->inspect();
  if (!report.screenRecording.isGranted() || !report.accessibility.isGranted()) {
    return "permissions_required";
  }
  const auto ready = checkReadiness(collaborators);
  if (!ready) return std::string(readinessFailureCode(ready.error()));
  return "ready";
}

}  // namespace tw::app
