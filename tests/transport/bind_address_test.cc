/*
 * Tests validate_bind_address against FakeInventory, which returns a fixed interface list and
 * counts how often it is read. The tests show four things. Addresses outside the private ranges
 * are refused before the inventory is read. Host parts of all zeros or all ones are refused
 * according to the prefix. The inventory decides whether the address is local and its interface
 * usable. Each call reads the inventory again.
 */
#include "core/transport/bind_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/transport/bind_test_support.h"

namespace tw::transport {
namespace {

using namespace testing;

// Returns a stored interface list or error on each snapshot and counts the calls; replace swaps
// the result between validations.
class FakeInventory final : public LocalInterfaceInventory {
 public:
  explicit FakeInventory(std::expected<std::vector<InterfaceAddress>, BindAddressError> result)
      : result_(std::move(result)) {}

  std::expected<std::vector<InterfaceAddress>, BindAddressError> snapshot() const override {
    ++snapshots_;
    return result_;
  }

  void replace(std::expected<std::vector<InterfaceAddress>, BindAddressError> result) {
    result_ = std::move(result);
  }
  int snapshots() const { return snapshots_; }

 private:
  std::expected<std::vector<InterfaceAddress>, BindAddressError> result_;
  // mutable because snapshot is const yet must count.
  mutable int snapshots_ = 0;
};

// Collapses a result to its error, or nullopt on success, so one EXPECT_EQ covers both outcomes.
std::optional<BindAddressError> error_of(
    const std::expected<BindTarget, BindAddressError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

TEST(ValidateBindAddress, RefusesAddressesOutsideThePrivateRangesBeforeReadingTheInventory) {
  const sockaddr_storage refused[] = {
      ipv4_socket("127.0.0.1"),     ipv4_socket("0.0.0.0"),         ipv4_socket("169.254.10.10"),
      ipv4_socket("8.8.8.8"),       ipv4_socket("172.32.0.1"),      ipv4_socket("172.15.255.255"),
      ipv4_socket("100.128.0.1"),   ipv4_socket("100.63.255.255"),  ipv4_socket("192.169.0.1"),
      ipv4_socket("11.0.0.1"),      ipv4_socket("255.255.255.255"), ipv6_socket("::"),
      ipv6_socket("::1"),           ipv6_socket("fe80::1", 0, 2),   ipv6_socket("fe80::1"),
      ipv6_socket("2001:db8::1"),   ipv6_socket("::ffff:10.0.0.1"), ipv6_socket("fe00::1"),
      ipv6_socket("fd12::1", 0, 3), ipv6_socket("fd12::1", 1, 0),
  };
  for (const auto& address : refused) {
    // An empty inventory with a snapshot count of 0 shows that the refusal comes before any read.
    FakeInventory inventory(std::vector<InterfaceAddress>{});
    EXPECT_EQ(error_of(validate_bind_address(address, inventory)),
              BindAddressError::AddressNotAllowed);
    EXPECT_EQ(inventory.snapshots(), 0);
  }
  // A non-IP family such as AF_UNIX is refused the same way.
  sockaddr_storage unix_family{};
  unix_family.ss_family = AF_UNIX;
  FakeInventory inventory(std::vector<InterfaceAddress>{});
  EXPECT_EQ(error_of(validate_bind_address(unix_family, inventory)),
            BindAddressError::AddressNotAllowed);
}

TEST(ValidateBindAddress, HostPartAndRangeTable) {
  const struct {
    const char* address;
    std::uint32_t prefix_length;
    std::optional<BindAddressError> expected;
  } cases[] = {
      {"192.168.1.20", 24, std::nullopt},
      {"192.168.1.0", 24, BindAddressError::AddressNotAllowed},
      {"192.168.1.255", 24, BindAddressError::AddressNotAllowed},
      {"10.0.0.1", 31, std::nullopt},
      {"10.0.0.0", 31, std::nullopt},
      {"10.0.0.1", 32, std::nullopt},
      {"10.255.255.255", 8, BindAddressError::AddressNotAllowed},
      {"172.16.0.1", 12, std::nullopt},
      {"172.31.255.254", 12, std::nullopt},
      {"100.64.0.1", 10, std::nullopt},
      {"100.127.255.1", 10, std::nullopt},
      {"100.127.255.1", 30, std::nullopt},
      {"100.127.255.3", 30, BindAddressError::AddressNotAllowed},
      {"fd12:3456:789a::1", 64, std::nullopt},
      {"fd12:3456:789a::", 64, BindAddressError::AddressNotAllowed},
      {"fd12:3456:789a:0:ffff:ffff:ffff:ffff", 64, std::nullopt},  // IPv6 has no broadcast
      {"fd12::", 128, std::nullopt},
      {"fc00::1", 7, std::nullopt},
  };
  for (const auto& c : cases) {
    // Any colon marks IPv6.
    const bool is_ipv6 = std::strchr(c.address, ':') != nullptr;
    // Port 5000 lets the memcmp below show that the port survives into the result.
    const sockaddr_storage address =
        is_ipv6 ? ipv6_socket(c.address, 0, 0, 5000) : ipv4_socket(c.address, 5000);
    // A loopback entry comes before en0, so the match is found past the first entry.
    FakeInventory inventory(std::vector<InterfaceAddress>{
        interface_address("lo0", "127.0.0.1", 8, true, true),
        interface_address("en0", c.address, c.prefix_length),
    });
    const auto result = validate_bind_address(address, inventory);
    EXPECT_EQ(error_of(result), c.expected) << c.address << "/" << c.prefix_length;
    if (result) {
      EXPECT_EQ(result->interface_name, "en0");
      EXPECT_EQ(std::memcmp(&result->address, &address, sizeof address), 0) << "port kept";
    }
  }
}

TEST(ValidateBindAddress, InventoryDecidesLocalityAndUsability) {
  const auto target = ipv4_socket("192.168.1.20");
  const struct {
    const char* label;
    std::expected<std::vector<InterfaceAddress>, BindAddressError> inventory;
    std::optional<BindAddressError> expected;
  } cases[] = {
      {"not configured", std::vector{interface_address("en0", "192.168.1.21", 24)},
       BindAddressError::AddressNotLocal},
      {"same bytes in the other family", std::vector{interface_address("en0", "c0a8:114::", 64)},
       BindAddressError::AddressNotLocal},
      {"configured twice",
       std::vector{interface_address("en0", "192.168.1.20", 24),
                   interface_address("en1", "192.168.1.20", 24)},
       BindAddressError::InventoryUnusable},
      {"twice, first one down",
       std::vector{interface_address("en0", "192.168.1.20", 24, false),
                   interface_address("en1", "192.168.1.20", 24)},
       BindAddressError::InventoryUnusable},
      {"up but not running", std::vector{interface_address("en0", "192.168.1.20", 24, false)},
       BindAddressError::InterfaceNotUsable},
      {"loopback", std::vector{interface_address("lo0", "192.168.1.20", 24, true, true)},
       BindAddressError::InterfaceNotUsable},
      {"impossible prefix", std::vector{interface_address("en0", "192.168.1.20", 33)},
       BindAddressError::InventoryUnusable},
      {"unusable system list", std::unexpected(BindAddressError::InventoryUnusable),
       BindAddressError::InventoryUnusable},
      {"unavailable system list", std::unexpected(BindAddressError::InventoryUnavailable),
       BindAddressError::InventoryUnavailable},
      {"among others",
       std::vector{interface_address("lo0", "127.0.0.1", 8, true, true),
                   interface_address("en0", "fd00::1", 64),
                   interface_address("en1", "192.168.1.20", 24)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakeInventory inventory(c.inventory);
    EXPECT_EQ(error_of(validate_bind_address(target, inventory)), c.expected) << c.label;
  }
}

// Three calls give three snapshots, so a changed interface state or address shows on the very next
// call; nothing is cached.
TEST(ValidateBindAddress, ReadsAFreshSnapshotEveryTime) {
  FakeInventory inventory(std::vector{interface_address("en0", "10.77.0.1", 24)});
  const auto target = ipv4_socket("10.77.0.1");
  EXPECT_TRUE(validate_bind_address(target, inventory).has_value());

  inventory.replace(std::vector{interface_address("en0", "10.77.0.1", 24, false)});
  EXPECT_EQ(error_of(validate_bind_address(target, inventory)),
            BindAddressError::InterfaceNotUsable);

  inventory.replace(std::vector{interface_address("en0", "10.77.0.2", 24)});
  EXPECT_EQ(error_of(validate_bind_address(target, inventory)), BindAddressError::AddressNotLocal);
  EXPECT_EQ(inventory.snapshots(), 3);
}

}  // namespace
}  // namespace tw::transport
