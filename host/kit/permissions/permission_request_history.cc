/*
 * Answers and records whether each permission was asked for, first from an in-memory flag array
 * indexed by the permission's integer value, then from a boolean in the host settings. Both
 * methods hold the same lock, so a check never interleaves with the flag-and-write pair of a
 * record.
 */
#include "host/kit/permissions/permission_request_history.h"

namespace tw::host {

UserDefaultsPermissionRequestHistory::UserDefaultsPermissionRequestHistory(
    std::shared_ptr<HostSettings> defaults, std::string keyPrefix,
    std::shared_ptr<HostLogging> logger)
    : defaults_(std::move(defaults)),
      keyPrefix_(std::move(keyPrefix)),
      logger_(std::move(logger)) {}

std::string UserDefaultsPermissionRequestHistory::key(HostPermission permission) const {
  // The raw value joins the prefix after one dot; the prefix itself is used unchanged.
  return keyPrefix_ + "." + std::string(rawValue(permission));
}

bool UserDefaultsPermissionRequestHistory::wasRequested(HostPermission permission) {
  std::lock_guard guard(lock_);
  if (recordedInThisRun_[static_cast<int>(permission)]) return true;
  return defaults_->boolean(key(permission)).value_or(false);
}

void UserDefaultsPermissionRequestHistory::recordRequest(HostPermission permission) {
  std::lock_guard guard(lock_);
  recordedInThisRun_[static_cast<int>(permission)] = true;
  if (!defaults_->setBoolean(key(permission), true)) {
    logger_->error(std::string(logName(permission)) +
                   ": Anfrage konnte nicht in den Einstellungen vermerkt werden");
  }
}

}  // namespace tw::host
