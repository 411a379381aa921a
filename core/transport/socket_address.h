// The text form of socket addresses: "192.168.1.20:47820" or "[fd00::1]:47820", as bridge
// documents and pairing bind addresses write them.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace tw::transport {

// nullopt for anything but a dotted IPv4 address or a bracketed IPv6 address, a colon and a
// decimal port up to 65535.
[[nodiscard]] std::optional<sockaddr_storage> parse_socket_address(std::string_view text);

// The same form back; an empty string for an address family other than IPv4 and IPv6.
[[nodiscard]] std::string format_socket_address(const sockaddr_storage& address);

// The IP address alone, IPv6 without brackets ("fd00::1"); empty for other families.
[[nodiscard]] std::string format_ip_address(const sockaddr_storage& address);

}  // namespace tw::transport
