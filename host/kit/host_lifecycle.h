// Starts and stops the in-process core runtime once, with a log line around each step.
#pragma once

#include <expected>
#include <memory>
#include <mutex>

#include "host/kit/core_runtime_managing.h"
#include "host/kit/engine_bridge_error.h"
#include "host/kit/host_logging.h"

namespace tw::host {

// The lock is held across the calls into the core runtime, so start, stop and teardown
// never overlap. Failures of the core runtime pass through unchanged and unlogged: the
// caller decides what to say about them. Destruction stops a started runtime.
class HostLifecycle {
 public:
  HostLifecycle(std::shared_ptr<CoreRuntimeManaging> coreRuntime,
                std::shared_ptr<HostLogging> logger);
  HostLifecycle(const HostLifecycle&) = delete;
  HostLifecycle& operator=(const HostLifecycle&) = delete;
  ~HostLifecycle();

  // alreadyRunning when started before, without touching the core runtime.
  [[nodiscard]] std::expected<void, EngineBridgeError> start();
  // Succeeds and does nothing when not started.
  [[nodiscard]] std::expected<void, EngineBridgeError> stop();

 private:
  [[nodiscard]] std::expected<void, EngineBridgeError> stopLocked();

  std::shared_ptr<CoreRuntimeManaging> coreRuntime_;
  std::shared_ptr<HostLogging> logger_;
  std::mutex lock_;
  bool started_ = false;
};

}  // namespace tw::host
