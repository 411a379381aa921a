/*
 * Lists the machine's private IPv4 addresses by walking the kernel's interface list afresh on each
 * call. It keeps IPv4 entries on interfaces that are up, running and not loopback whose numeric
 * text passes isPrivateIPv4Address, and returns them sorted with no duplicates.
 */
#include "host/platform/linux/system_host_address_discovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace tw::platform::linux_ {
namespace {

struct InterfaceListFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::expected<std::vector<std::string>, host::HostConfigurationStoreError>
SystemHostAddressDiscovery::privateUnicastAddresses() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return std::unexpected(host::HostConfigurationStoreError::noPrivateAddress());
  }
  // The list is owned from here on, so it is freed on every return path.
  const std::unique_ptr<ifaddrs, InterfaceListFree> list(raw);
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // Without carrier (an empty docker0 or virbr0 bridge, a cable pulled) no tablet can
    // reach the address, and binding to it is refused anyway.
    if ((entry->ifa_flags & IFF_RUNNING) == 0) continue;
    char text[1025] = {};
    // sizeof(sockaddr_in) is exact because the filter above kept only AF_INET entries. An entry
    // that cannot be formatted is skipped rather than failing the call.
    if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
      continue;
    }
    if (host::isPrivateIPv4Address(text)) addresses.emplace_back(text);
  }
  // std::unique drops only adjacent repeats, so sorting first removes every duplicate.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

}  // namespace tw::platform::linux_
