// The machine's interface addresses, as the bind-address check sees them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

struct ifaddrs;

namespace tw::transport {

// The number is the detail of an invalid bind address reported by the endpoints.
enum class BindAddressError : std::uint8_t {
  InventoryUnusable = 0,
  InventoryUnavailable = 1,
  AddressNotAllowed = 2,
  AddressNotLocal = 3,
  InterfaceNotUsable = 4,
};

struct InterfaceAddress {
  std::string name;                 // 1 to 255 bytes of UTF-8, no control characters
  std::uint32_t prefix_length = 0;  // leading one bits of the netmask
  bool is_ipv6 = false;
  std::array<std::uint8_t, 16> address{};  // an IPv4 address fills the first 4 bytes
  bool up = false;                         // up and running
  bool loopback = false;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

inline constexpr std::size_t kMaxInventoryEntries = 256;

// A source of interface addresses; a test stands in for the operating system through it.
class LocalInterfaceInventory {
 public:
  virtual ~LocalInterfaceInventory() = default;
  // 1 to 256 entries, or InventoryUnusable / InventoryUnavailable.
  [[nodiscard]] virtual std::expected<std::vector<InterfaceAddress>, BindAddressError> snapshot()
      const = 0;
};

// The interface addresses the operating system reports through getifaddrs, read anew on every
// snapshot.
class SystemInterfaceInventory final : public LocalInterfaceInventory {
 public:
  [[nodiscard]] std::expected<std::vector<InterfaceAddress>, BindAddressError> snapshot()
      const override;
};

// Turns a getifaddrs list into inventory entries. Link-layer and address-less entries are skipped;
// one IP entry with a missing, foreign-family or non-contiguous netmask, or a bad name, spoils the
// whole list, because a check against a partial picture of the machine could pass wrongly.
[[nodiscard]] std::expected<std::vector<InterfaceAddress>, BindAddressError> inventory_from_ifaddrs(
    const ifaddrs* list);

}  // namespace tw::transport
