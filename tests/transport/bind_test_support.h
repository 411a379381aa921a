// Socket addresses and inventory entries for the bind-address tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/transport/interface_inventory.h"

namespace tw::transport::testing {

// Builds an IPv4 sockaddr_storage from dotted text, with the port stored in network byte order. If
// inet_pton cannot parse the text, it throws std::invalid_argument carrying that text, so a
// mistyped address fails the test instead of yielding an all-zero address.
inline sockaddr_storage ipv4_socket(const char* text, std::uint16_t port = 47820) {
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(port);
  if (inet_pton(AF_INET, text, &in4.sin_addr) != 1) throw std::invalid_argument(text);
  sockaddr_storage storage{};
  std::memcpy(&storage, &in4, sizeof in4);
  return storage;
}

// This is the IPv6 counterpart of ipv4_socket. The flow info is converted with htonl, while the
// scope id is stored as given, in host order.
inline sockaddr_storage ipv6_socket(const char* text, std::uint32_t flow_info = 0,
                                    std::uint32_t scope_id = 0, std::uint16_t port = 47820) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  in6.sin6_flowinfo = htonl(flow_info);
  in6.sin6_scope_id = scope_id;
  if (inet_pton(AF_INET6, text, &in6.sin6_addr) != 1) throw std::invalid_argument(text);
  sockaddr_storage storage{};
  std::memcpy(&storage, &in6, sizeof in6);
  return storage;
}

inline InterfaceAddress interface_address(std::string name, const char* text,
                                          std::uint32_t prefix_length, bool up = true,
                                          bool loopback = false) {
  InterfaceAddress entry;
  entry.name = std::move(name);
  entry.prefix_length = prefix_length;
  entry.up = up;
  entry.loopback = loopback;
  entry.is_ipv6 = std::strchr(text, ':') != nullptr;
  if (inet_pton(entry.is_ipv6 ? AF_INET6 : AF_INET, text, entry.address.data()) != 1) {
    throw std::invalid_argument(text);
  }
  return entry;
}

}  // namespace tw::transport::testing
