/*
 * Converts between address text and sockaddr_storage. Bracketed text is parsed as IPv6 and
 * anything else as IPv4. Formatting builds the same bracketed or bare form from inet_ntop's
 * output.
 */
#include "core/transport/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace tw::transport {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits at most keeps the value within 99999 before the range check. Leading zeros pass,
  // so "00080" is port 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65'535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Callers reach this only for IPv4 or IPv6 storage.
std::uint16_t port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace

std::optional<sockaddr_storage> parse_socket_address(std::string_view text) {
  // The storage is zeroed, so fields that are not set, such as the IPv6 scope id, stay 0.
  sockaddr_storage storage{};
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    // For "[fd00::1]:47820", close is 8, the host is "fd00::1" and the port text is "47820".
    const std::string host(text.substr(1, close - 1));
    const auto port = parse_port(text.substr(close + 2));
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    if (!port || inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) return std::nullopt;
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(*port);
    return storage;
  }
  // The last colon separates the port. An unbracketed IPv6 address such as "fd00::1" leaves
  // "fd00:" as the host, which the IPv4 parse rejects.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const auto port = parse_port(text.substr(colon + 1));
  auto& in = reinterpret_cast<sockaddr_in&>(storage);
  // inet_pton takes only the four-part dotted form, unlike inet_aton.
  if (!port || inet_pton(AF_INET, host.c_str(), &in.sin_addr) != 1) return std::nullopt;
  in.sin_family = AF_INET;
  in.sin_port = htons(*port);
  return storage;
}

std::string format_ip_address(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &in.sin_addr, host, sizeof host) == nullptr) return {};
    return host;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host) == nullptr) return {};
    return host;
  }
  return {};
}

std::string format_socket_address(const sockaddr_storage& address) {
  const std::string host = format_ip_address(address);
  if (host.empty()) return {};
  const std::string port = std::to_string(port_of(address));
  // Only IPv6 gets brackets, matching what parse_socket_address expects back.
  return address.ss_family == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

}  // namespace tw::transport
