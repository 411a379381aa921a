#include "core/transport/bind_address.h"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

namespace tw::transport {
namespace {

struct RequestedAddress {
  bool is_ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address fills the first 4 bytes
};

struct Ipv4Range {
  std::uint32_t network;
  std::uint32_t prefix_length;
};

constexpr std::array<Ipv4Range, 4> kAllowedIpv4 = {{
    {0x0A000000, 8},   // 10.0.0.0/8
    {0xAC100000, 12},  // 172.16.0.0/12
    {0xC0A80000, 16},  // 192.168.0.0/16
    {0x64400000, 10},  // 100.64.0.0/10, shared address space (carrier-grade NAT, VPNs)
}};

std::uint32_t ipv4_value(std::span<const std::uint8_t> bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// The address in a comparable form, when its family and range allow binding to it.
std::optional<RequestedAddress> allowed_address(const sockaddr_storage& storage) {
  RequestedAddress requested;
  if (storage.ss_family == AF_INET) {
    sockaddr_in in4{};
    std::memcpy(&in4, &storage, sizeof in4);
    std::memcpy(requested.bytes.data(), &in4.sin_addr, 4);
    const std::uint32_t value = ipv4_value(requested.bytes);
    const bool in_range = std::any_of(kAllowedIpv4.begin(), kAllowedIpv4.end(), [&](auto range) {
      const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix_length);
      return (value & mask) == range.network;
    });
    if (!in_range) return std::nullopt;
    return requested;
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &storage, sizeof in6);
    std::memcpy(requested.bytes.data(), &in6.sin6_addr, 16);
    requested.is_ipv6 = true;
    // Unique local addresses only (fc00::/7), never bound to a scope or a flow.
    if ((requested.bytes[0] & 0xFE) != 0xFC) return std::nullopt;
    if (in6.sin6_flowinfo != 0 || in6.sin6_scope_id != 0) return std::nullopt;
    return requested;
  }
  return std::nullopt;
}

// Whether the host bits after `prefix_length` of the first `width` bits are all `bit`.
bool host_bits_all(std::span<const std::uint8_t> bytes, std::uint32_t prefix_length,
                   std::uint32_t width, bool bit) {
  for (std::uint32_t index = prefix_length; index < width; ++index) {
    const bool value = (bytes[index / 8] >> (7 - index % 8)) & 1;
    if (value != bit) return false;
  }
  return true;
}

// Refuses the network address of a subnet and, for IPv4, its broadcast address; point-to-point
// and single-host prefixes have neither.
bool host_part_allowed(const RequestedAddress& address, std::uint32_t prefix_length) {
  if (address.is_ipv6) {
    if (prefix_length == 128) return true;
    return !host_bits_all(address.bytes, prefix_length, 128, false);
  }
  if (prefix_length >= 31) return true;
  return !host_bits_all(address.bytes, prefix_length, 32, false) &&
         !host_bits_all(address.bytes, prefix_length, 32, true);
}

bool same_address(const InterfaceAddress& entry, const RequestedAddress& address) {
  if (entry.is_ipv6 != address.is_ipv6) return false;
  const std::size_t size = address.is_ipv6 ? 16 : 4;
  return std::equal(address.bytes.begin(), address.bytes.begin() + size, entry.address.begin());
}

}  // namespace

std::expected<BindTarget, BindAddressError> validate_bind_address(
    const sockaddr_storage& address, const LocalInterfaceInventory& inventory) {
  const auto requested = allowed_address(address);
  if (!requested) return std::unexpected(BindAddressError::AddressNotAllowed);

  const auto entries = inventory.snapshot();
  if (!entries) return std::unexpected(entries.error());

  const auto match = std::find_if(entries->begin(), entries->end(), [&](const auto& entry) {
    return same_address(entry, *requested);
  });
  if (match == entries->end()) return std::unexpected(BindAddressError::AddressNotLocal);
  if (std::any_of(std::next(match), entries->end(),
                  [&](const auto& entry) { return same_address(entry, *requested); })) {
    return std::unexpected(BindAddressError::InventoryUnusable);
  }
  if (!match->up || match->loopback) return std::unexpected(BindAddressError::InterfaceNotUsable);

  // An inventory that claims more prefix bits than the family has is not trustworthy.
  if (match->prefix_length > (requested->is_ipv6 ? 128u : 32u)) {
    return std::unexpected(BindAddressError::InventoryUnusable);
  }
  if (!host_part_allowed(*requested, match->prefix_length)) {
    return std::unexpected(BindAddressError::AddressNotAllowed);
  }
  return BindTarget{match->name, address};
}

std::expected<BindTarget, BindAddressError> validate_bind_address(const sockaddr_storage& address) {
  return validate_bind_address(address, SystemInterfaceInventory{});
}

}  // namespace tw::transport
