// Whether the host has ever asked for a permission, remembered across restarts.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_permission.h"
#include "host/kit/stores/host_settings.h"

namespace tw::host {

class PermissionRequestHistory {
 public:
  virtual ~PermissionRequestHistory() = default;
  [[nodiscard]] virtual bool wasRequested(HostPermission permission) = 0;
  virtual void recordRequest(HostPermission permission) = 0;
};

// The history in the user's settings: a boolean under keyPrefix + "." + the raw value; a
// missing key reads as false and only true is ever written. Neither operation fails: a
// write the settings refuse is logged and the request still counts for this run, so the
// host does not claim a restart would help when it only could not remember.
class UserDefaultsPermissionRequestHistory final : public PermissionRequestHistory {
 public:
  UserDefaultsPermissionRequestHistory(std::shared_ptr<HostSettings> defaults,
                                       std::string keyPrefix, std::shared_ptr<HostLogging> logger);

  bool wasRequested(HostPermission permission) override;
  void recordRequest(HostPermission permission) override;

 private:
  [[nodiscard]] std::string key(HostPermission permission) const;

  std::shared_ptr<HostSettings> defaults_;
  std::string keyPrefix_;
  std::shared_ptr<HostLogging> logger_;
  std::mutex lock_;
  bool recordedInThisRun_[2] = {false, false};
};

}  // namespace tw::host
