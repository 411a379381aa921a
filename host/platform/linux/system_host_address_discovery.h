// The machine's private IPv4 addresses, from the kernel's interface list.
#pragma once

#include "host/kit/stores/host_configuration_storing.h"

namespace tw::platform::linux_ {

// The addresses of interfaces that are up, have carrier and are not loopback. Stateless;
// every call asks getifaddrs afresh.
class SystemHostAddressDiscovery final : public host::HostAddressDiscovering {
 public:
  std::expected<std::vector<std::string>, host::HostConfigurationStoreError>
  privateUnicastAddresses() override;
};

}  // namespace tw::platform::linux_
