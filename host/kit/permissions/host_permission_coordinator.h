// Inspects and requests the host's permissions and logs what it found.
#pragma once

#include <memory>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_permission.h"
#include "host/kit/permissions/native_permission_checking.h"
#include "host/kit/permissions/permission_request_history.h"
#include "host/kit/state_change_log.h"

namespace tw::host {

// Safe from any thread: the history serialises itself and each permission's line log
// has its own lock. Nothing here fails.
class HostPermissionCoordinator {
 public:
  HostPermissionCoordinator(
      std::shared_ptr<const NativePermissionChecking> screenRecording,
      std::shared_ptr<const NativePermissionChecking> accessibility,
      std::shared_ptr<PermissionRequestHistory> history, std::shared_ptr<HostLogging> logger,
      StateChangeLog::Clock now = [] { return std::chrono::steady_clock::now(); });

  // Asks both probes and the history afresh and returns what it found. A permission's line
  // (screen recording first) is logged when its state begins or changes, and repeated only
  // every few minutes while it lasts: the live host asks every 100 ms.
  HostPermissionReport inspect();
  // Asks the system for a permission that is not granted (the history is written first,
  // so the request counts even when the system shows nothing), then logs and reports its
  // state.
  HostPermissionState request(HostPermission permission);

 private:
  [[nodiscard]] const NativePermissionChecking& probe(HostPermission permission) const;
  HostPermissionState state(HostPermission permission);
  void log(HostPermission permission, const HostPermissionState& state, bool always);
  StateChangeLog& lineLog(HostPermission permission);

  std::shared_ptr<const NativePermissionChecking> screenRecording_;
  std::shared_ptr<const NativePermissionChecking> accessibility_;
  std::shared_ptr<PermissionRequestHistory> history_;
  std::shared_ptr<HostLogging> logger_;
  StateChangeLog screenRecordingLine_;
  StateChangeLog accessibilityLine_;
};

}  // namespace tw::host
