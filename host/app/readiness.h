// "--readiness-status": whether the host could start, and if not, the first reason.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "host/app/host_stores.h"
#include "host/kit/pairing/engine_host_pairing_core.h"
#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/stores/host_configuration_storing.h"

namespace tw::app {

struct ReadinessCollaborators {
  std::shared_ptr<host::HostPermissionCoordinator> permissions;
  // The stores over their chosen backend, or why none could be chosen (one German sentence).
  std::function<std::expected<HostStores, std::string>()> openStores;
  std::shared_ptr<host::HostAddressDiscovering> addresses;
  std::shared_ptr<host::HostCredentialGenerating> credentials;
  std::shared_ptr<host::HostLogging> logger;
  host::EngineHostPairingCoreOptions pairing = {};
};

// What follows "readiness=": "ready", "permissions_required" or a readiness failure code.
// Walks start-up's steps in its order without asking anyone (several private addresses
// give "network_selection_required", never a dialog), reading the trusted devices after the
// network configuration, since without them the live host cannot admit anybody. The first
// failure's cause is logged as one error line.
[[nodiscard]] std::string readiness(const ReadinessCollaborators& collaborators);

}  // namespace tw::app
