#include "host/kit/permissions/host_permission_coordinator.h"

#include <string>

namespace tw::host {

HostPermissionCoordinator::HostPermissionCoordinator(
    std::shared_ptr<const NativePermissionChecking> screenRecording,
    std::shared_ptr<const NativePermissionChecking> accessibility,
    std::shared_ptr<PermissionRequestHistory> history, std::shared_ptr<HostLogging> logger)
    : screenRecording_(std::move(screenRecording)),
      accessibility_(std::move(accessibility)),
      history_(std::move(history)),
      logger_(std::move(logger)) {}

const NativePermissionChecking& HostPermissionCoordinator::probe(HostPermission permission) const {
  return permission == HostPermission::screenRecording ? *screenRecording_ : *accessibility_;
}

HostPermissionState HostPermissionCoordinator::state(HostPermission permission) {
  HostPermissionState state;
  state.nativeStatus = probe(permission).isGranted() ? NativePermissionStatus::granted
                                                     : NativePermissionStatus::notGranted;
  state.requestInitiated = history_->wasRequested(permission);
  return state;
}

void HostPermissionCoordinator::log(HostPermission permission, const HostPermissionState& state) {
  const std::string name(logName(permission));
  if (state.isGranted()) {
    logger_->info(name + ": Berechtigung erteilt");
  } else if (state.requestInitiated) {
    logger_->error(name + ": Anfrage gestellt; Neustart und erneute Prüfung erforderlich");
  } else {
    logger_->error(name + ": Berechtigung nicht erteilt");
  }
}

HostPermissionReport HostPermissionCoordinator::inspect() {
  HostPermissionReport report;
  report.screenRecording = state(HostPermission::screenRecording);
  report.accessibility = state(HostPermission::accessibility);
  log(HostPermission::screenRecording, report.screenRecording);
  log(HostPermission::accessibility, report.accessibility);
  return report;
}

HostPermissionState HostPermissionCoordinator::request(HostPermission permission) {
  const auto& asked = probe(permission);
  if (!asked.isGranted()) {
    history_->recordRequest(permission);
    asked.request();
  }
  const auto current = state(permission);
  log(permission, current);
  return current;
}

}  // namespace tw::host
