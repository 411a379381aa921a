// Inspects and requests the host's permissions and logs what it found.
#pragma once

#include <memory>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_permission.h"
#include "host/kit/permissions/native_permission_checking.h"
#include "host/kit/permissions/permission_request_history.h"

namespace tw::host {

// No state and no lock of its own: the history serialises itself and the logger may be
// used from any thread, so the coordinator is safe from any thread. Nothing here fails.
class HostPermissionCoordinator {
 public:
  HostPermissionCoordinator(std::shared_ptr<const NativePermissionChecking> screenRecording,
                            std::shared_ptr<const NativePermissionChecking> accessibility,
                            std::shared_ptr<PermissionRequestHistory> history,
                            std::shared_ptr<HostLogging> logger);

  // Asks both probes and the history afresh, logs one line per permission (screen
  // recording first) and returns what it found.
  HostPermissionReport inspect();
  // Asks the system for a permission that is not granted (the history is written first,
  // so the request counts even when the system shows nothing), then reports its state.
  HostPermissionState request(HostPermission permission);

 private:
  [[nodiscard]] const NativePermissionChecking& probe(HostPermission permission) const;
  HostPermissionState state(HostPermission permission);
  void log(HostPermission permission, const HostPermissionState& state);

  std::shared_ptr<const NativePermissionChecking> screenRecording_;
  std::shared_ptr<const NativePermissionChecking> accessibility_;
  std::shared_ptr<PermissionRequestHistory> history_;
  std::shared_ptr<HostLogging> logger_;
};

}  // namespace tw::host
