/*
 * Tests inventory_from_ifaddrs on hand-built getifaddrs-shaped lists. The tests cover which
 * entries become InterfaceAddress records, how netmasks become prefix lengths and which flags the
 * records keep. They also cover which malformed entry or list size makes the whole result
 * InventoryUnusable. FakeIfaddrs owns each node together with its name and socket addresses, and
 * relinks the ifa_next chain after every add.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <deque>
#include <string>

#include "core/transport/interface_inventory.h"
#include "tests/transport/bind_test_support.h"

namespace tw::transport {
namespace {

// A getifaddrs-shaped list built by hand; the nodes stay put because a deque never moves them.
class FakeIfaddrs {
 public:
  // ifa_name, ifa_addr and ifa_netmask point into the node itself; a null address or netmask
  // leaves that pointer null, as for tun0 below.
  FakeIfaddrs& add(std::string name, const char* address, const char* netmask,
                   unsigned int flags = IFF_UP | IFF_RUNNING) {
    Node& node = nodes_.emplace_back();
    node.name = std::move(name);
    node.entry.ifa_name = node.name.data();
    node.entry.ifa_flags = flags;
    if (address != nullptr) node.entry.ifa_addr = fill(node.address, address);
    if (netmask != nullptr) node.entry.ifa_netmask = fill(node.netmask, netmask);
    link();
    return *this;
  }
  // An AF_PACKET entry without a netmask, standing for a non-IP address that the inventory must
  // skip.
  FakeIfaddrs& add_link_layer(std::string name) {
    Node& node = nodes_.emplace_back();
    node.name = std::move(name);
    node.entry.ifa_name = node.name.data();
    node.address.ss_family = AF_PACKET;
    node.entry.ifa_addr = reinterpret_cast<sockaddr*>(&node.address);
    link();
    return *this;
  }
  const ifaddrs* list() const { return nodes_.empty() ? nullptr : &nodes_.front().entry; }

 private:
  struct Node {
    ifaddrs entry{};
    std::string name;
    sockaddr_storage address{};
    sockaddr_storage netmask{};
  };

  static sockaddr* fill(sockaddr_storage& storage, const char* text) {
    storage = std::strchr(text, ':') ? testing::ipv6_socket(text) : testing::ipv4_socket(text);
    return reinterpret_cast<sockaddr*>(&storage);
  }
  // Relinks the whole chain on each add; the last node's ifa_next stays null from its
  // value-initialised entry.
  void link() {
    for (std::size_t i = 0; i + 1 < nodes_.size(); ++i)
      nodes_[i].entry.ifa_next = &nodes_[i + 1].entry;
  }

  std::deque<Node> nodes_;
};

TEST(InventoryFromIfaddrs, RecordsIpEntriesAndSkipsOthers) {
  FakeIfaddrs system;
  system.add_link_layer("en0")
      .add("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_RUNNING | IFF_LOOPBACK)
      .add("en0", "192.168.1.20", "255.255.255.0")
      .add("en1", "10.0.0.1", "255.255.255.254", IFF_UP)  // up, not running
      .add("en0", "fd12:3456:789a::1", "ffff:ffff:ffff:ffff::")
      .add("tun0", nullptr, nullptr)
      .add("Wi-Fi \xC3\xBC", "10.9.0.1", "255.255.255.255");

  const auto inventory = inventory_from_ifaddrs(system.list());
  ASSERT_TRUE(inventory.has_value());
  const std::vector<InterfaceAddress> expected = {
      testing::interface_address("lo", "127.0.0.1", 8, true, true),
      testing::interface_address("en0", "192.168.1.20", 24),
      testing::interface_address("en1", "10.0.0.1", 31, false),
      testing::interface_address("en0", "fd12:3456:789a::1", 64),
      testing::interface_address("Wi-Fi \xC3\xBC", "10.9.0.1", 32),
  };
  EXPECT_EQ(*inventory, expected);
}

// Each broken entry sits between two valid ones, so the test shows that the whole list fails
// rather than the entry being skipped. Names must be 1 to 255 bytes of valid UTF-8 without C0, DEL
// or C1 controls.
TEST(InventoryFromIfaddrs, OneBrokenIpEntrySpoilsTheWholeList) {
  const struct {
    const char* label;
    std::string name;
    const char* address;
    const char* netmask;
  } cases[] = {
      {"no netmask", "en0", "10.0.0.1", nullptr},
      {"netmask of the other family", "en0", "10.0.0.1", "ffff:ffff::"},
      {"non-contiguous IPv4 netmask", "en0", "10.0.0.1", "255.0.255.0"},
      {"non-contiguous IPv6 netmask", "en0", "fd00::1", "ffff:0:ffff::"},
      {"empty name", "", "10.0.0.1", "255.0.0.0"},
      {"256-byte name", std::string(256, 'e'), "10.0.0.1", "255.0.0.0"},
      {"control character", "en\x01", "10.0.0.1", "255.0.0.0"},
      {"DEL", "en\x7F", "10.0.0.1", "255.0.0.0"},
      {"C1 control U+0085", "en\xC2\x85", "10.0.0.1", "255.0.0.0"},
      {"invalid UTF-8", "en\xFF", "10.0.0.1", "255.0.0.0"},
      {"overlong UTF-8", "en\xC0\xAF", "10.0.0.1", "255.0.0.0"},
      {"truncated UTF-8", "en\xE2\x82", "10.0.0.1", "255.0.0.0"},
  };
  for (const auto& c : cases) {
    FakeIfaddrs system;
    system.add("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_RUNNING | IFF_LOOPBACK)
        .add(c.name, c.address, c.netmask)
        .add("en9", "192.168.1.20", "255.255.255.0");
    const auto inventory = inventory_from_ifaddrs(system.list());
    ASSERT_FALSE(inventory.has_value()) << c.label;
    EXPECT_EQ(inventory.error(), BindAddressError::InventoryUnusable) << c.label;
  }
}

TEST(InventoryFromIfaddrs, HoldsOneTo256Entries) {
  FakeIfaddrs full;
  for (int i = 0; i < 256; ++i) {
    const std::string address =
        "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    full.add(std::string(255, 'n'), address.c_str(), "255.255.0.0");
  }
  const auto inventory = inventory_from_ifaddrs(full.list());
  ASSERT_TRUE(inventory.has_value());
  EXPECT_EQ(inventory->size(), 256u);

  full.add("en0", "10.1.0.1", "255.255.0.0");
  EXPECT_EQ(inventory_from_ifaddrs(full.list()).error(), BindAddressError::InventoryUnusable);

  FakeIfaddrs link_layer_only;
  link_layer_only.add_link_layer("en0");
  EXPECT_EQ(inventory_from_ifaddrs(link_layer_only.list()).error(),
            BindAddressError::InventoryUnusable);
  EXPECT_EQ(inventory_from_ifaddrs(nullptr).error(), BindAddressError::InventoryUnusable);
}

}  // namespace
}  // namespace tw::transport
