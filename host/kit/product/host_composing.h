// The part of start-up that may fail after the permissions are granted: the stores, the
// network configuration, the device identity, the pairing core and the publisher.
#pragma once

#include <optional>
#include <string>

namespace tw::host {

class HostComposing {
 public:
  virtual ~HostComposing() = default;
  // Completes what start-up could not compose yet and returns why the host still cannot
  // operate: one German sentence naming the cause (a file and what is wrong with it, a
  // keyring that does not answer, a missing address), as the tray shows it; nullopt once
  // everything stands. Blocks until done; may be called from any thread.
  [[nodiscard]] virtual std::optional<std::string> compose() = 0;
};

}  // namespace tw::host
