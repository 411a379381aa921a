// The choice, made once at start-up, of where the host keeps its three secret items.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "host/kit/host_logging.h"
#include "host/kit/stores/host_settings.h"
#include "host/kit/stores/trust_store_data_backend.h"
#include "host/platform/linux/secret_service_trust_store_backend.h"
#include "host/platform/linux/xdg_directories.h"

namespace tw::platform::linux_ {

enum class TrustStoreBackendKind : std::uint8_t { secretService, file };

struct TrustStoreBackends {
  TrustStoreBackendKind kind = TrustStoreBackendKind::secretService;
  std::shared_ptr<host::TrustStoreDataBackend> deviceIdentity;
  std::shared_ptr<host::TrustStoreDataBackend> trustedDevices;
  std::shared_ptr<host::TrustStoreDataBackend> networkConfiguration;
  // Set when the chosen backend did not answer at start-up; the stores then fail with
  // keychainFailure carrying it, and the host runs without live host and pairing.
  std::optional<host::KeychainStatus> unavailable;
};

enum class TrustStoreSelectionError : std::uint8_t {
  unknownSetting,  // "tellwind.store.backend" holds something other than the three values
};

// "secret_service" and "file" take that backend. "auto" (also when the setting is missing)
// probes the Secret Service: if it answers within the watchdog it is taken, else the file
// store; the choice is written back to the setting, so that later starts use the same
// backend and never switch silently (which would mint a new identity and unpair every
// tablet). A recorded backend that does not answer stays chosen and is reported. Logs one
// line naming the backend, and one error line for each problem.
[[nodiscard]] std::expected<TrustStoreBackends, TrustStoreSelectionError> openTrustStoreBackends(
    host::HostSettings& settings, host::HostLogging& logger, const XdgDirectories& directories,
    std::chrono::milliseconds watchdog = kDefaultSecretServiceWatchdog);

}  // namespace tw::platform::linux_
