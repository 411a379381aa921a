// A probe: asks the system whether one permission is granted, and asks for it.
#pragma once

namespace tw::host {

// Probes keep no state and are called from whatever thread the calling service runs on.
// isGranted asks the system afresh on every call; nothing caches the answer.
class NativePermissionChecking {
 public:
  virtual ~NativePermissionChecking() = default;
  [[nodiscard]] virtual bool isGranted() const = 0;
  // Whatever the system does with the request shows only in later isGranted answers.
  virtual void request() const = 0;
};

}  // namespace tw::host
