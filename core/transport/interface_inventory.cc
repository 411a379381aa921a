/*
 * Turns the operating system's interface list into checked InterfaceAddress records, refusing the
 * whole list when any IP entry is malformed. Each IP entry's name must be well-formed UTF-8
 * without control characters, and its netmask must be contiguous so it can become a prefix length.
 * snapshot reads a fresh list through getifaddrs on every call, hands it to inventory_from_ifaddrs
 * and frees it through a unique_ptr with a freeifaddrs deleter, also when conversion fails.
 */
#include "core/transport/interface_inventory.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tw::transport {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Well-formed UTF-8 without C0 or C1 control characters or DEL.
bool is_valid_interface_name(std::string_view name) {
  // An overlong name arrives here as 256 bytes, because the caller's strnlen scans one byte past
  // the limit, so it fails this size check.
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char lead = bytes[i];
    std::uint32_t code_point = 0;
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    // The lead byte fixes the sequence length; minimum is the smallest code point that length may
    // encode, so overlong forms fail below. For example, C0 80 decodes to 0, which is under 0x80
    // and is rejected.
    if (lead < 0x80) {
      code_point = lead, length = 1, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      code_point = lead & 0x1F, length = 2, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code_point = lead & 0x0F, length = 3, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code_point = lead & 0x07, length = 4, minimum = 0x10000;
    } else {
      return false;
    }
    // A multi-byte sequence cut off by the end of the name is rejected.
    if (name.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (bytes[i + k] & 0x3F);
    }
    // Code points above the Unicode range and UTF-16 surrogate values are not valid UTF-8.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    // Rejects C0 controls, DEL and the C1 range; C1 characters arrive as the two-byte forms C2 80
    // through C2 9F.
    if (code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F)) return false;
    i += length;
  }
  return true;
}

// Number of leading one bits, or nothing when a one follows a zero.
std::optional<std::uint32_t> contiguous_prefix_length(std::span<const std::uint8_t> mask) {
  std::uint32_t ones = 0;
  bool seen_zero = false;
  for (const std::uint8_t byte : mask) {
    if (seen_zero) {
      if (byte != 0) return std::nullopt;
      continue;
    }
    const int leading = std::countl_one(byte);
    if (leading < 8 && static_cast<std::uint8_t>(byte << leading) != 0) return std::nullopt;
    ones += static_cast<std::uint32_t>(leading);
    seen_zero = leading < 8;
  }
  return ones;
}

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::expected<std::vector<InterfaceAddress>, BindAddressError> inventory_from_ifaddrs(
    const ifaddrs* list) {
  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    // Entries that carry no address are skipped instead of spoiling the list.
    if (address == nullptr) continue;
    const int family = address->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;

    const sockaddr* mask = entry->ifa_netmask;
    if (mask == nullptr || mask->sa_family != family) {
      return std::unexpected(BindAddressError::InventoryUnusable);
    }
    if (entry->ifa_name == nullptr) return std::unexpected(BindAddressError::InventoryUnusable);
    // strnlen bounds the scan at 256 bytes even if the name has no terminator within the limit.
    const std::string_view name(entry->ifa_name, strnlen(entry->ifa_name, kMaxNameBytes + 1));
    if (!is_valid_interface_name(name)) {
      return std::unexpected(BindAddressError::InventoryUnusable);
    }

    InterfaceAddress record;
    record.name = std::string(name);
    record.is_ipv6 = family == AF_INET6;
    std::optional<std::uint32_t> prefix;
    if (record.is_ipv6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
      const auto* mask6 = reinterpret_cast<const sockaddr_in6*>(mask);
      std::memcpy(record.address.data(), &in6->sin6_addr, 16);
      prefix = contiguous_prefix_length(
          std::span(reinterpret_cast<const std::uint8_t*>(&mask6->sin6_addr), 16));
    } else {
      const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
      const auto* mask4 = reinterpret_cast<const sockaddr_in*>(mask);
      std::memcpy(record.address.data(), &in4->sin_addr, 4);
      prefix = contiguous_prefix_length(
          std::span(reinterpret_cast<const std::uint8_t*>(&mask4->sin_addr), 4));
    }
    if (!prefix) return std::unexpected(BindAddressError::InventoryUnusable);
    record.prefix_length = *prefix;
    // An interface counts as up only when it is both administratively up and running.
    record.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
    record.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;

    // The cap is checked before the push, so a 257th IP entry fails the whole list instead of
    // being dropped.
    if (entries.size() == kMaxInventoryEntries) {
      return std::unexpected(BindAddressError::InventoryUnusable);
    }
    entries.push_back(std::move(record));
  }
  // A list with no IP entries is unusable, which keeps a successful result between 1 and 256
  // entries.
  if (entries.empty()) return std::unexpected(BindAddressError::InventoryUnusable);
  return entries;
}

std::expected<std::vector<InterfaceAddress>, BindAddressError> SystemInterfaceInventory::snapshot()
    const {
  ifaddrs* raw = nullptr;
  // A failed getifaddrs call is reported as unavailable, distinct from a list that was read but is
  // unusable.
  if (getifaddrs(&raw) != 0) return std::unexpected(BindAddressError::InventoryUnavailable);
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  return inventory_from_ifaddrs(list.get());
}

}  // namespace tw::transport
