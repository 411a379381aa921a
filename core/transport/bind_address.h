// Whether the host may listen on a socket address: a private address carried by a working,
// non-loopback interface of this machine.
#pragma once

#include <sys/socket.h>

#include <expected>
#include <string>

#include "core/transport/interface_inventory.h"

namespace tw::transport {

struct BindTarget {
  std::string interface_name;
  sockaddr_storage address{};  // the requested address, port included, unchanged
};

// Allowed: 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10 and fc00::/7 (the latter
// without flow information or scope). The range is checked before the inventory is read; the
// inventory is read anew on every call, so an address that went away since the last bind is
// noticed. The port is not examined.
[[nodiscard]] std::expected<BindTarget, BindAddressError> validate_bind_address(
    const sockaddr_storage& address, const LocalInterfaceInventory& inventory);

// The same against the operating system's interfaces.
[[nodiscard]] std::expected<BindTarget, BindAddressError> validate_bind_address(
    const sockaddr_storage& address);

}  // namespace tw::transport
