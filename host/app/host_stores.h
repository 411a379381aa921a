// The host's three lasting stores and what stops readiness when one of them fails.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "host/app/host_environment.h"
#include "host/kit/pairing/host_pairing_core_error.h"
#include "host/kit/stores/device_identity_store.h"
#include "host/kit/stores/host_configuration_store.h"
#include "host/kit/stores/trusted_device_store.h"

namespace tw::app {

struct HostStores {
  std::shared_ptr<host::DeviceIdentityStore> identity;
  std::shared_ptr<host::TrustedDeviceStore> trustedDevices;
  std::shared_ptr<host::HostConfigurationStore> configuration;
};

// The stores over the backend the settings choose (chosen and logged once). nullopt when
// no backend can be chosen: no data directory, or an unknown backend setting (logged).
[[nodiscard]] std::optional<HostStores> openHostStores(HostEnvironment& environment);

// Any error that can stop the host from being ready, in the order start-up meets them.
using ReadinessFailure =
    std::variant<host::HostConfigurationStoreError, host::TrustedDeviceStoreError,
                 host::DeviceIdentityStoreError, host::HostPairingCoreError>;

// The code "--readiness-status" prints after "readiness=".
[[nodiscard]] std::string_view readinessFailureCode(const ReadinessFailure& failure);

}  // namespace tw::app
