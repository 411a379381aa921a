// Opens the system's settings page of a permission, where the platform has one.
#pragma once

#include "host/kit/permissions/host_permission.h"

namespace tw::host {

class HostSystemSettingsOpening {
 public:
  virtual ~HostSystemSettingsOpening() = default;
  // True when the page was opened; false when the platform has no such page or the
  // request failed.
  [[nodiscard]] virtual bool open(HostPermission permission) = 0;
};

}  // namespace tw::host
