// Something that starts and stops the in-process core runtime.
#pragma once

#include <expected>

#include "host/kit/engine_bridge_error.h"

namespace tw::host {

// Implementations have reference identity and are shared, never copied.
class CoreRuntimeManaging {
 public:
  virtual ~CoreRuntimeManaging() = default;
  [[nodiscard]] virtual bool isRunning() const = 0;
  [[nodiscard]] virtual std::expected<void, EngineBridgeError> start() = 0;
  [[nodiscard]] virtual std::expected<void, EngineBridgeError> stop() = 0;
};

}  // namespace tw::host
