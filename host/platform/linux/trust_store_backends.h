// The choice, made once at start-up, of where the host keeps its three secret items.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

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
};

struct TrustStoreSelectionError {
  enum class Kind : std::uint8_t {
    unknownSetting,         // "tellwind.store.backend" holds something other than the three values
    identityInBoth,         // the keyring and the files each hold an identity
    secretServiceUnusable,  // a Secret Service exists but does not answer, stays locked, fails
    fileStoreUnusable,      // the file store cannot be read (not private, not readable)
  };
  Kind kind = Kind::unknownSetting;
  std::string cause;  // one German sentence for the log and the tray
};

// "secret_service" and "file" take that backend. "auto", a missing setting and unreadable
// settings follow the host's identity: the backend holding the identity item is taken (both
// holding one is an error, never a silent pick); with no identity anywhere, the Secret
// Service is taken when one answers, the file store only when no Secret Service exists on
// the session bus at all. A Secret Service that exists but does not answer, stays locked or
// fails never leads to the file store, which would mint a new identity and unpair every
// tablet: that is an error naming the cause, to be tried again later. The choice is written
// to the setting (unless the settings are unreadable, which are never overwritten), so that
// later starts use the same backend. Logs one info line naming the backend; errors are
// returned, not logged.
[[nodiscard]] std::expected<TrustStoreBackends, TrustStoreSelectionError> openTrustStoreBackends(
    host::HostSettings& settings, host::HostLogging& logger, const XdgDirectories& directories,
    std::chrono::milliseconds watchdog = kDefaultSecretServiceWatchdog);

}  // namespace tw::platform::linux_
