/*
 * Answers the readiness query by checking permissions first. It then builds, without keeping, what
 * start-up would build: stores, network configuration, trusted devices, host identity and pairing
 * core.
 */
#include "host/app/readiness.h"

#include "host/kit/product/host_product_status.h"

namespace tw::app {
namespace {

constexpr std::uint32_t kPairingLifetimeSeconds = 300;

// Everything start-up would need, in its order; the first failure decides and its cause is
// logged as one error line.
std::expected<void, ReadinessFailure> checkReadiness(const ReadinessCollaborators& with) {
  // Every failure goes through this lambda, so exactly one error line is logged before the failure
  // is returned.
  const auto fail = [&](ReadinessFailure failure, const std::string& cause) {
    with.logger->error(cause);
    return std::unexpected(std::move(failure));
  };
  auto stores = with.openStores();
  // A store set that cannot be opened at all is reported as a keychain failure; only the logged
  // cause carries the reason.
  if (!stores) return fail(host::TrustedDeviceStoreError::keychainFailure(0), stores.error());
  auto configuration = stores->configuration->loadOrCreate(*with.addresses, *with.credentials,
                                                           std::nullopt, host::HostDate::now());
  if (!configuration) {
    // The configuration error is either a trusted-device store error, described through its
    // backend, or a configuration store error.
    if (const auto* store = std::get_if<host::TrustedDeviceStoreError>(&configuration.error())) {
      return fail(*store, describeFailure(*stores->configurationBackend, *store));
    }
    const auto& error = std::get<host::HostConfigurationStoreError>(configuration.error());
    return fail(error, describeFailure(error));
  }
  if (auto devices = stores->trustedDevices->list(); !devices) {
    return fail(devices.error(), describeFailure(*stores->trustedDevicesBackend, devices.error()));
  }
  const auto identity = stores->identity->loadOrCreate();
  if (!identity) {
    return fail(identity.error(), describeFailure(*stores->identityBackend, identity.error()));
  }
  // The hooks do nothing and the core is dropped on return; only whether it can be created counts.
  auto pairing = host::EngineHostPairingCore::create(
      *configuration, *identity, stores->trustedDevices, kPairingLifetimeSeconds,
      host::LiveHostPairingHooks{[] {}, [] {}, [] {}}, with.logger, with.pairing);
  if (!pairing) return fail(pairing.error(), host::kPairingCoreUnavailableMessage);
  return {};
}

}  // namespace

std::string readiness(const ReadinessCollaborators& collaborators) {
  const auto report = collaborators.permissions->inspect();
  // Permissions are checked before any store is opened, so a missing permission outranks every
  // later failure.
  if (!report.screenRecording.isGranted() || !report.accessibility.isGranted()) {
    return "permissions_required";
  }
  const auto ready = checkReadiness(collaborators);
  if (!ready) return std::string(readinessFailureCode(ready.error()));
  return "ready";
}

}  // namespace tw::app
