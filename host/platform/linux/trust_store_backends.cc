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

}  // namespace

std::expected<TrustStoreBackends, TrustStoreSelectionError> openTrustStoreBackends(
    host::HostSettings& settings, host::HostLogging& logger, const XdgDirectories& directories,
    std::chrono::milliseconds watchdog) {
  const auto setting = settings.string(host::kStoreBackendSetting).value_or("auto");
  TrustStoreBackends backends;
  if (setting == "auto") {
    const auto probe = SecretServiceTrustStoreBackend::probe(watchdog);
    backends.kind = probe ? TrustStoreBackendKind::secretService : TrustStoreBackendKind::file;
    const char* recorded = probe ? "secret_service" : "file";
    if (!settings.setString(host::kStoreBackendSetting, recorded)) {
      logger.error(std::string("Geheimnisspeicher: Die Wahl \"") + recorded +
                   "\" konnte nicht in den Einstellungen vermerkt werden");
    }
  } else if (setting == "secret_service") {
    backends.kind = TrustStoreBackendKind::secretService;
    if (auto probe = SecretServiceTrustStoreBackend::probe(watchdog); !probe) {
      backends.unavailable = probe.error();
    }
  } else if (setting == "file") {
    backends.kind = TrustStoreBackendKind::file;
  } else {
    logger.error("Geheimnisspeicher: Unbekannter Wert \"" + setting +
                 "\" für tellwind.store.backend (erlaubt: secret_service, file, auto)");
    return std::unexpected(TrustStoreSelectionError::unknownSetting);
  }

  if (backends.kind == TrustStoreBackendKind::secretService) {
    backends.deviceIdentity =
        secretServiceBackend(directories, host::kDeviceIdentityItem, watchdog);
    backends.trustedDevices =
        secretServiceBackend(directories, host::kTrustedDevicesItem, watchdog);
    backends.networkConfiguration =
        secretServiceBackend(directories, host::kNetworkConfigurationItem, watchdog);
    if (backends.unavailable) {
      logger.error("Geheimnisspeicher: Secret Service antwortet nicht (Status " +
                   std::to_string(host::statusCode(*backends.unavailable)) +
                   "); Identität und gekoppelte Geräte sind nicht verfügbar, bis der "
                   "Schlüsselbund bereit ist");
    } else {
      logger.info("Geheimnisspeicher: Secret Service");
    }
  } else {
    backends.deviceIdentity = fileBackend(directories, host::kDeviceIdentityItem);
    backends.trustedDevices = fileBackend(directories, host::kTrustedDevicesItem);
    backends.networkConfiguration = fileBackend(directories, host::kNetworkConfigurationItem);
    logger.info("Geheimnisspeicher: Dateien unter " + directories.dataDirectory().string());
  }
  return backends;
}

}  // namespace tw::platform::linux_
