// A private network namespace for network tests: a veth pair with 10.77.0.1/24
// (the host's side) and 10.77.0.2/24 (the tablet's side), nothing else reachable.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>

namespace tw::test {

inline constexpr char kHostAddress[] = "10.77.0.1";
inline constexpr char kClientAddress[] = "10.77.0.2";

// Moves the calling process (its main thread and every thread started later)
// into a fresh network namespace with the veth pair up; idempotent within a
// process. Needs root (CAP_SYS_ADMIN); the error says why it failed.
[[nodiscard]] std::expected<void, std::string> enter_private_network();

// An IPv4 socket address.
[[nodiscard]] sockaddr_storage ipv4_address(const char* address, std::uint16_t port);

}  // namespace tw::test
