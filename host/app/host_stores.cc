/*
 * Builds the host's three lasting stores (device identity, trusted devices, host configuration),
 * each over its own SwitchingTrustStoreBackend, so the stores exist before any platform backend is
 * open. makeHostStores creates them with empty backends, and every store call fails with
 * unavailable until openHostStores opens the platform backends and switches each wrapper over.
 * openHostStores can run again later and rebinds the same store objects. The describeFailure
 * overloads turn store errors into German sentences, asking the currently bound backend for
 * keychain wording, and readinessFailureCode maps any readiness failure to a fixed code.
 */
#include "host/app/host_stores.h"

#include "host/app/network_failure_cause.h"
#include "host/kit/product/host_product_status.h"
#include "host/platform/linux/private_files.h"
#include "host/platform/linux/system_random_bytes_source.h"
#include "host/platform/linux/trust_store_backends.h"

namespace tw::app {

// Replaces the backend under the lock; a call that already took the old one through current()
// finishes on it, because it holds its own shared_ptr copy.
void SwitchingTrustStoreBackend::switchTo(std::shared_ptr<host::TrustStoreDataBackend> backend) {
  std::lock_guard guard(lock_);
  backend_ = std::move(backend);
}

// Copies the pointer under the lock and releases the lock before the caller uses it, so no backend
// call runs while lock_ is held, and the backend stays alive for that call even if switchTo swaps
// it meanwhile.
std::shared_ptr<host::TrustStoreDataBackend> SwitchingTrustStoreBackend::current() {
  std::lock_guard guard(lock_);
  return backend_;
}

std::expected<std::optional<host::SecretBlob>, host::KeychainStatus>
SwitchingTrustStoreBackend::read() {
  const auto backend = current();
  // Null until openHostStores has switched a backend in.
  if (!backend) return std::unexpected(host::KeychainStatus::unavailable);
  return backend->read();
}

std::expected<void, host::KeychainStatus> SwitchingTrustStoreBackend::replace(
    std::span<const std::uint8_t> blob) {
  const auto backend = current();
  if (!backend) return std::unexpected(host::KeychainStatus::unavailable);
  return backend->replace(blob);
}

std::expected<void, host::KeychainStatus> SwitchingTrustStoreBackend::add(
    std::span<const std::uint8_t> blob) {
  const auto backend = current();
  if (!backend) return std::unexpected(host::KeychainStatus::unavailable);
  return backend->add(blob);
}

std::string SwitchingTrustStoreBackend::describeFailure(host::KeychainStatus status) {
  const auto backend = current();
  // With no backend bound there is no backend-specific wording, so the generic keychain text is
  // used.
  if (!backend) return host::describeKeychainStatus(status);
  return backend->describeFailure(status);
}

HostStores makeHostStores() {
  HostStores stores{
      .identityBackend = std::make_shared<SwitchingTrustStoreBackend>(),
      .trustedDevicesBackend = std::make_shared<SwitchingTrustStoreBackend>(),
      .configurationBackend = std::make_shared<SwitchingTrustStoreBackend>(),
  };
  // The identity store also gets the system random-bytes source; the stores receive the wrappers,
  // never the platform backends themselves.
  stores.identity = std::make_shared<host::DeviceIdentityStore>(
      stores.identityBackend, std::make_shared<platform::linux_::SystemRandomBytesSource>());
  stores.trustedDevices = std::make_shared<host::TrustedDeviceStore>(stores.trustedDevicesBackend);
  stores.configuration =
      std::make_shared<host::HostConfigurationStore>(stores.configurationBackend);
  return stores;
}

// The three wrappers are switched only after the data directory is known and
// openTrustStoreBackends has succeeded, so a failing attempt leaves in place whatever backends an
// earlier call bound.
std::expected<void, std::string> openHostStores(HostStores& stores, HostEnvironment& environment) {
  if (!environment.directories) {
    return std::unexpected(
        "Kein Datenverzeichnis bekannt (weder XDG_DATA_HOME noch HOME sind gesetzt).");
  }
  auto backends = platform::linux_::openTrustStoreBackends(
      *environment.settings, *environment.logger, *environment.directories);
  if (!backends) return std::unexpected(std::move(backends.error().cause));
  // The file store refuses such a directory itself; with the keyring it holds only locks,
  // but it is the host's, and others reading it is worth a line.
  const auto data = environment.directories->dataDirectory();
  if (backends->kind == platform::linux_::TrustStoreBackendKind::secretService) {
    // describeNotPrivate yields a phrase only when the directory is not private; here that is
    // logged and opening still succeeds.
    if (auto what = platform::linux_::describeNotPrivate(data, /*isDirectory=*/true)) {
      environment.logger->error("Der Ordner " + data.string() + " " + *what);
    }
  }
  stores.identityBackend->switchTo(backends->deviceIdentity);
  stores.trustedDevicesBackend->switchTo(backends->trustedDevices);
  stores.configurationBackend->switchTo(backends->networkConfiguration);
  return {};
}

std::string describeFailure(SwitchingTrustStoreBackend& backend,
                            const host::TrustedDeviceStoreError& error) {
  using Kind = host::TrustedDeviceStoreError::Kind;
  // keychainFailure carries a raw status that is converted back to KeychainStatus so the bound
  // backend can word it; notFound and capacityExceeded get the generic sentence after the switch.
  // The same overload also words TrustedDeviceStoreError values from loading the host
  // configuration, with the configuration backend passed in.
  switch (error.kind) {
    case Kind::keychainFailure:
      return backend.describeFailure(static_cast<host::KeychainStatus>(error.status));
    case Kind::corruptStore:
      return "Die gespeicherte Liste der gekoppelten Geräte ist beschädigt; sie wird weder "
             "repariert noch überschrieben.";
    case Kind::invalidRecord:
      return "Die gespeicherte Netzwerkkonfiguration des Hosts ist ungültig; sie wird nicht "
             "überschrieben.";
    case Kind::notFound:
    case Kind::capacityExceeded:
      break;
  }
  return "Die gekoppelten Geräte konnten nicht gelesen werden.";
}

std::string describeFailure(SwitchingTrustStoreBackend& backend,
                            const host::DeviceIdentityStoreError& error) {
  const std::string message = host::kIdentityFailureMessage;
  // Every identity message starts with kIdentityFailureMessage; an invalid stored identity gets
  // its own sentence, and every other kind is treated as a keychain status for the backend to
  // describe.
  if (error.kind == host::DeviceIdentityStoreError::Kind::invalidIdentity) {
    return message + " Der gespeicherte Wert ist keine gültige Identität; er wird nicht ersetzt.";
  }
  return message + " " + backend.describeFailure(static_cast<host::KeychainStatus>(error.status));
}

std::string describeFailure(const host::HostConfigurationStoreError& error) {
  using Kind = host::HostConfigurationStoreError::Kind;
  // ambiguousAddresses leaves the switch and is worded below with its candidates.
  switch (error.kind) {
    case Kind::noPrivateAddress:
      return std::string(kNoPrivateAddressMessage);
    case Kind::generationFailed:
      return "Das Zertifikat des Hosts konnte nicht erzeugt werden.";
    case Kind::ambiguousAddresses:
      break;
  }
  std::string addresses;
  for (const auto& candidate : error.candidates) {
    addresses += (addresses.empty() ? "" : ", ") + candidate;
  }
  return "Mehrere private Netzwerkadressen sind aktiv (" + addresses +
         "), und keine wurde gewählt; beim nächsten Start fragt der Host danach.";
}

std::string_view readinessFailureCode(const ReadinessFailure& failure) {
  using ConfigurationKind = host::HostConfigurationStoreError::Kind;
  using TrustKind = host::TrustedDeviceStoreError::Kind;
  using IdentityKind = host::DeviceIdentityStoreError::Kind;
  // Tests the variant's alternatives one by one; a HostPairingCoreError matches none of these
  // branches and reaches the final pairing_core_unavailable.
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
    // For the identity, only keychainFailure counts as unavailable; every other kind is reported
    // as invalid.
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
