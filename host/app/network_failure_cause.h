// The tray's words for a network configuration that could not be had.
#pragma once

#include <string>
#include <string_view>

#include "host/kit/stores/host_configuration_store_error.h"

namespace tw::app {

inline constexpr std::string_view kNoPrivateAddressMessage =
    "Keine private Netzwerkadresse gefunden. Der Host braucht eine Adresse aus 10.0.0.0/8, "
    "172.16.0.0/12 oder 192.168.0.0/16 (LAN oder VPN).";

// A missing private address is named with the rule of which addresses count; any other
// failure is `otherwise`.
[[nodiscard]] std::string networkFailureCause(const host::HostConfigurationFailure& failure,
                                              std::string_view otherwise);

}  // namespace tw::app
