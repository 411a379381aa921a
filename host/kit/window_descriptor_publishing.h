// Where window discovery publishes each fresh list of capturable windows.
#pragma once

#include <expected>
#include <vector>

#include "host/kit/engine_bridge_error.h"
#include "host/kit/host_values.h"

namespace tw::host {

class WindowDescriptorPublishing {
 public:
  virtual ~WindowDescriptorPublishing() = default;
  [[nodiscard]] virtual std::expected<void, EngineBridgeError> replaceWindows(
      const std::vector<HostWindowDescriptor>& windows) = 0;
};

}  // namespace tw::host
