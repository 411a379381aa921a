#include "host/app/host_stores.h"

#include "host/platform/linux/system_random_bytes_source.h"
#include "host/platform/linux/trust_store_backends.h"

namespace tw::app {

std::optional<HostStores> openHostStores(HostEnvironment& environment) {
  if (!environment.directories) return std::nullopt;
  auto backends = platform::linux_::openTrustStoreBackends(
      *environment.settings, *environment.logger, *environment.directories);
  if (!backends) {
    environment.logger->error("Die Einstellung " + std::string(host::kStoreBackendSetting) +
                              " nennt keinen bekannten Speicher (secret_service, file, auto)");
    return std::nullopt;
  }
  return HostStores{
      .identity = std::make_shared<host::DeviceIdentityStore>(
          backends->deviceIdentity, std::make_shared<platform::linux_::SystemRandomBytesSource>()),
      .trustedDevices = std::make_shared<host::TrustedDeviceStore>(backends->trustedDevices),
      .configuration =
          std::make_shared<host::HostConfigurationStore>(backends->networkConfiguration),
  };
}

std::string_view readinessFailureCode(const ReadinessFailure& failure) {
  using ConfigurationKind = host::HostConfigurationStoreError::Kind;
  using TrustKind = host::TrustedDeviceStoreError::Kind;
  using IdentityKind = host::DeviceIdentityStoreError::Kind;
  if (const auto* error = std::get_if<host::HostConfigurationStoreError>(&failure)) {
    switch (error->kind) {
      case ConfigurationKind::noPrivateAddress:
        return "no_private_address";
      case ConfigurationKind::generationFailed:
        return "host_credentials_unavailable";
      case ConfigurationKind::ambiguousAddresses:
        return "network_selection_required";
    }
  }
  if (const auto* error = std::get_if<host::DeviceIdentityStoreError>(&failure)) {
    return error->kind == IdentityKind::keychainFailure ? "device_identity_keychain_unavailable"
                                                        : "device_identity_invalid";
  }
  if (const auto* error = std::get_if<host::TrustedDeviceStoreError>(&failure)) {
    switch (error->kind) {
      case TrustKind::keychainFailure:
        return "trust_store_unavailable";
      case TrustKind::invalidRecord:
      case TrustKind::notFound:
      case TrustKind::capacityExceeded:
        return "trust_store_invalid";
      case TrustKind::corruptStore:
        return "trust_store_corrupt";
    }
  }
  return "pairing_core_unavailable";
}

}  // namespace tw::app
