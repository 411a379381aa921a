/*
 * Builds each permission's state from its native probe and the request history, and logs it
 * through that permission's own state-change log. inspect reads both permissions and lets each log
 * decide whether to write. request asks the system only when needed, reads the state again and
 * always writes its line.
 */
#include "host/kit/permissions/host_permission_coordinator.h"

#include <string>

namespace tw::host {

HostPermissionCoordinator::HostPermissionCoordinator(
    std::shared_ptr<const NativePermissionChecking> screenRecording,
    std::shared_ptr<const NativePermissionChecking> accessibility,
    std::shared_ptr<PermissionRequestHistory> history, std::shared_ptr<HostLogging> logger,
    StateChangeLog::Clock now)
    : screenRecording_(std::move(screenRecording)),
      accessibility_(std::move(accessibility)),
      history_(std::move(history)),
      logger_(std::move(logger)),
      screenRecordingLine_(logger_, now),
      accessibilityLine_(logger_, now) {}

StateChangeLog& HostPermissionCoordinator::lineLog(HostPermission permission) {
  return permission == HostPermission::screenRecording ? screenRecordingLine_ : accessibilityLine_;
}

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

void HostPermissionCoordinator::log(HostPermission permission, const HostPermissionState& state,
                                    bool always) {
  const std::string name(logName(permission));
  // Error is the default level, and only a granted permission lowers it to info. Both the
  // not-granted line and the restart-required line therefore log as errors.
  HostLogLevel level = HostLogLevel::error;
  std::string line;
  if (state.isGranted()) {
    level = HostLogLevel::info;
    line = name + ": Berechtigung erteilt";
  } else if (state.requestInitiated) {
    line = name + ": Anfrage gestellt; Neustart und erneute Prüfung erforderlich";
  } else {
    line = name + ": Berechtigung nicht erteilt";
  }
  // request passes true so that its outcome is always written, while inspect passes false and
  // leaves repetition to the line log.
  if (always) {
    lineLog(permission).force(level, line);
  } else {
    lineLog(permission).report(level, line);
  }
}

HostPermissionReport HostPermissionCoordinator::inspect() {
  HostPermissionReport report;
  report.screenRecording = state(HostPermission::screenRecording);
  report.accessibility = state(HostPermission::accessibility);
  log(HostPermission::screenRecording, report.screenRecording, false);
  log(HostPermission::accessibility, report.accessibility, false);
  return report;
}

HostPermissionState HostPermissionCoordinator::request(HostPermission permission) {
  const auto& asked = probe(permission);
  // A granted permission is neither asked for again nor recorded in the history.
  if (!asked.isGranted()) {
    history_->recordRequest(permission);
    asked.request();
  }
  // The state is read again after asking. A grant the system applies at once shows as granted;
  // otherwise requestInitiated is already true, which gives the restart-required line.
  const auto current = state(permission);
  log(permission, current, true);
  return current;
}

}  // namespace tw::host
