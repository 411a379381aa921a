// Where the menu-bar composition's live host gets each session's configuration document,
// and why it waits when there is none.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/kit/host_logging.h"
#include "host/kit/live/sequential_live_video_host.h"
#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/state_change_log.h"
#include "host/kit/stores/host_network_configuration.h"
#include "host/kit/stores/trusted_device_store_error.h"
#include "host/kit/stores/trusted_device_storing.h"

namespace tw::app {

// Each call inspects the permissions, lists the trusted devices and builds the document for
// the configuration's address with the codec. It fails (and the live host tries again
// 100 ms later) while a permission is missing, the devices cannot be read, no tablet is
// paired (the core refuses a live host that trusts nobody) or the document cannot be built.
// Why it waits is logged when that begins or changes, every few minutes while it lasts, and
// once more when it ends; `describeUnreadable`, when given, adds why the devices could not be
// read to that line.
using UnreadableDevicesDescriber = std::function<std::string(const host::TrustedDeviceStoreError&)>;
[[nodiscard]] host::LiveConfigurationProvider makeLiveConfigurationProvider(
    std::shared_ptr<host::HostPermissionCoordinator> permissions,
    std::shared_ptr<host::TrustedDeviceStoring> devices,
    host::HostNetworkConfiguration configuration, std::string codec,
    std::shared_ptr<host::HostLogging> logger,
    host::StateChangeLog::Clock now = [] { return std::chrono::steady_clock::now(); },
    UnreadableDevicesDescriber describeUnreadable = {});

}  // namespace tw::app
