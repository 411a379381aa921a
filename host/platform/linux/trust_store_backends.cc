/*
 * Picks, once, whether the three secret items (device identity, trusted devices, network
 * configuration) live in files or in the Secret Service, and builds one backend per item of that
 * kind. openTrustStoreBackends reads the store-backend setting. For "auto", followIdentity reads
 * the identity from the files, asks whether a Secret Service exists, and reads the keyring only
 * when it does; the choice is then written back to readable settings. "file" builds the file
 * backends directly, and "secret_service" builds the keyring backends after a probe. Failures come
 * back as a TrustStoreSelectionError carrying one German sentence; only success is logged.
 */
#include "host/platform/linux/trust_store_backends.h"

#include <string>

#include "host/kit/stores/store_items.h"
#include "host/platform/linux/file_trust_store_backend.h"

namespace tw::platform::linux_ {
namespace {

using host::StoreItemName;

std::shared_ptr<host::TrustStoreDataBackend> fileBackend(const XdgDirectories& directories,
                                                         StoreItemName item) {
  // The item names are constants of ours and always pass the file name rule.
  auto backend =
      FileTrustStoreBackend::create(directories.dataDirectory(), item.service, item.account);
  return std::make_shared<FileTrustStoreBackend>(std::move(*backend));
}

std::shared_ptr<host::TrustStoreDataBackend> secretServiceBackend(
    const XdgDirectories& directories, StoreItemName item, std::chrono::milliseconds watchdog) {
  return std::make_shared<SecretServiceTrustStoreBackend>(
      std::string(item.service), std::string(item.account), directories.lockDirectory(), watchdog);
}

using Selection = std::expected<TrustStoreBackends, TrustStoreSelectionError>;

TrustStoreSelectionError failure(TrustStoreSelectionError::Kind kind, std::string cause) {
  return {kind, std::move(cause)};
}

TrustStoreBackends backendsOf(TrustStoreBackendKind kind, const XdgDirectories& directories,
                              std::chrono::milliseconds watchdog) {
  TrustStoreBackends backends;
  backends.kind = kind;
  // One kind serves all three items, so a TrustStoreBackends never mixes files and keyring.
  const auto make = [&](StoreItemName item) {
    return kind == TrustStoreBackendKind::file ? fileBackend(directories, item)
                                               : secretServiceBackend(directories, item, watchdog);
  };
  backends.deviceIdentity = make(host::kDeviceIdentityItem);
  backends.trustedDevices = make(host::kTrustedDevicesItem);
  backends.networkConfiguration = make(host::kNetworkConfigurationItem);
  return backends;
}

// Appended to each Secret Service failure of the automatic choice. It begins with a space because
// it directly follows describeFailure's sentence.
const std::string kFileSettingHint =
    " Ohne Antwort legt der Host keine neue Identität an; „Status erneut prüfen“ versucht es "
    "wieder. Die Dateiablage wählt die Einstellung tellwind.store.backend = \"file\".";

// The automatic choice: where the identity is; else the Secret Service when one exists.
Selection followIdentity(const XdgDirectories& directories, std::chrono::milliseconds watchdog) {
  using Kind = TrustStoreSelectionError::Kind;
  // The files are read first: an unreadable file store ends the choice even when a keyring exists,
  // since the error cannot say whether an identity lies there.
  const auto files = backendsOf(TrustStoreBackendKind::file, directories, watchdog);
  const auto inFiles = files.deviceIdentity->read();
  if (!inFiles) {
    return std::unexpected(
        failure(Kind::fileStoreUnusable, files.deviceIdentity->describeFailure(inFiles.error())));
  }
  const auto service = SecretServiceTrustStoreBackend::exists(watchdog);
  // exists returned false: no Secret Service on this bus, so the files are taken whether or not
  // they hold an identity.
  if (service && !*service) return files;  // no Secret Service on this session at all
  auto keyring = backendsOf(TrustStoreBackendKind::secretService, directories, watchdog);
  // The bus did not answer. An identity in the files still decides; without one, taking the files
  // would mint a new identity, so this is an error.
  if (!service) {
    if (*inFiles) return files;
    return std::unexpected(
        failure(Kind::secretServiceUnusable,
                keyring.deviceIdentity->describeFailure(service.error()) + kFileSettingHint));
  }
  const auto inKeyring = keyring.deviceIdentity->read();
  if (!inKeyring) {
    // The identity is known to be in the files; that the keyring holds one too is unlikely,
    // and not worth a host that cannot start.
    if (*inFiles) return files;
    return std::unexpected(
        failure(Kind::secretServiceUnusable,
                keyring.deviceIdentity->describeFailure(inKeyring.error()) + kFileSettingHint));
  }
  // Outcomes: both hold an identity gives identityInBoth; files only gives files; keyring only
  // gives keyring; neither gives keyring, since a Secret Service exists and answered.
  if (*inKeyring && *inFiles) {
    return std::unexpected(failure(
        Kind::identityInBoth,
        "Sowohl der Schlüsselbund (Secret Service) als auch die Dateien unter " +
            directories.dataDirectory().string() +
            " enthalten eine Geräteidentität; der Host wählt keine davon selbst. Die Einstellung "
            "tellwind.store.backend (\"secret_service\" oder \"file\") legt fest, welche gilt."));
  }
  if (*inFiles) return files;
  return keyring;
}

}  // namespace

std::expected<TrustStoreBackends, TrustStoreSelectionError> openTrustStoreBackends(
    host::HostSettings& settings, host::HostLogging& logger, const XdgDirectories& directories,
    std::chrono::milliseconds watchdog) {
  using Kind = TrustStoreSelectionError::Kind;
  // Gates the write-back below, so settings that could not be read are never overwritten by the
  // recorded choice.
  const bool settingsReadable = !settings.problem();
  // A missing value counts as "auto".
  const auto setting = settings.string(host::kStoreBackendSetting).value_or("auto");
  Selection chosen;
  if (setting == "auto") {
    chosen = followIdentity(directories, watchdog);
    if (chosen && settingsReadable) {
      const char* recorded =
          chosen->kind == TrustStoreBackendKind::file ? "file" : "secret_service";
      // A failed write is only logged; the next start then runs the automatic choice again.
      if (!settings.setString(host::kStoreBackendSetting, recorded)) {
        logger.error(std::string("Geheimnisspeicher: Die Wahl \"") + recorded +
                     "\" konnte nicht in den Einstellungen vermerkt werden");
      }
    }
  } else if (setting == "secret_service") {
    // Built before probing so the identity backend's describeFailure can word the probe's status.
    chosen = backendsOf(TrustStoreBackendKind::secretService, directories, watchdog);
    if (auto probe = SecretServiceTrustStoreBackend::probe(watchdog); !probe) {
      return std::unexpected(
          failure(Kind::secretServiceUnusable,
                  chosen->deviceIdentity->describeFailure(probe.error()) +
                      " Die Einstellung tellwind.store.backend verlangt den Secret Service."));
    }
  } else if (setting == "file") {
    chosen = backendsOf(TrustStoreBackendKind::file, directories, watchdog);
  } else {
    return std::unexpected(failure(Kind::unknownSetting,
                                   "Die Einstellung tellwind.store.backend hat den unbekannten "
                                   "Wert \"" +
                                       setting + "\" (erlaubt: secret_service, file, auto)."));
  }
  // Errors from followIdentity pass through unlogged; the info line below is written only on
  // success.
  if (!chosen) return chosen;
  if (chosen->kind == TrustStoreBackendKind::secretService) {
    logger.info("Geheimnisspeicher: Secret Service");
  } else {
    logger.info("Geheimnisspeicher: Dateien unter " + directories.dataDirectory().string());
  }
  return chosen;
}

}  // namespace tw::platform::linux_
