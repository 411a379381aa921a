// The real interface list: once as the machine has it, once inside a private network namespace
// with a veth pair, where interfaces can be taken down without touching anything else.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/transport/bind_address.h"
#include "tests/transport/bind_test_support.h"

namespace tw::transport {
namespace {

using namespace testing;

TEST(SystemInterfaceInventory, ListsTheLoopbackAddress) {
  const auto inventory = SystemInterfaceInventory{}.snapshot();
  ASSERT_TRUE(inventory.has_value()) << static_cast<int>(inventory.error());
  const auto loopback = interface_address("", "127.0.0.1", 8);
  bool found = false;
  for (const InterfaceAddress& entry : *inventory) {
    if (entry.is_ipv6 || entry.address != loopback.address) continue;
    found = true;
    EXPECT_TRUE(entry.loopback);
    EXPECT_EQ(entry.prefix_length, 8u);
    EXPECT_FALSE(entry.name.empty());
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(validate_bind_address(ipv4_socket("127.0.0.1")).error(),
            BindAddressError::AddressNotAllowed);
}

// Runs `body` on a thread of its own that has left for a fresh network namespace, so the `ip`
// commands it starts and the interfaces they create vanish with it. Returns why it could not.
std::optional<std::string> in_private_network_namespace(const std::function<void()>& body) {
  std::optional<std::string> refusal;
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      refusal = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    body();
  });
  worker.join();
  return refusal;
}

void run(const char* command) { ASSERT_EQ(std::system(command), 0) << command; }

// Link state reaches the flags asynchronously (the kernel's link watch), so wait for it, briefly.
std::optional<BindAddressError> validation_settled_to(const char* address,
                                                      std::optional<BindAddressError> wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto result = validate_bind_address(ipv4_socket(address));
    const bool settled = result.has_value() ? !wanted.has_value() : wanted == result.error();
    if (settled || std::chrono::steady_clock::now() > deadline) {
      return result.has_value() ? std::nullopt : std::optional(result.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(SystemInterfaceInventory, FollowsInterfaceStateInAPrivateNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  const auto refusal = in_private_network_namespace([] {
    run("ip link add twbind0 type veth peer name twbind1");
    run("ip addr add 10.77.0.1/24 dev twbind0");
    run("ip addr add 10.77.0.2/24 dev twbind1");
    run("ip link set lo up");
    run("ip addr add 10.77.1.1/24 dev lo");
    run("ip link set twbind0 up");
    run("ip link set twbind1 up");

    ASSERT_EQ(validation_settled_to("10.77.0.1", std::nullopt), std::nullopt);
    const auto accepted = validate_bind_address(ipv4_socket("10.77.0.1"));
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->interface_name, "twbind0");

    EXPECT_EQ(validate_bind_address(ipv4_socket("10.77.0.3")).error(),
              BindAddressError::AddressNotLocal);
    EXPECT_EQ(validate_bind_address(ipv4_socket("10.77.1.1")).error(),
              BindAddressError::InterfaceNotUsable);

    // With its peer down, twbind0 stays up but loses its carrier: up, not running.
    run("ip link set twbind1 down");
    EXPECT_EQ(validation_settled_to("10.77.0.1", BindAddressError::InterfaceNotUsable),
              BindAddressError::InterfaceNotUsable);
    EXPECT_EQ(validate_bind_address(ipv4_socket("10.77.0.2")).error(),
              BindAddressError::InterfaceNotUsable);

    run("ip addr del 10.77.0.1/24 dev twbind0");
    EXPECT_EQ(validate_bind_address(ipv4_socket("10.77.0.1")).error(),
              BindAddressError::AddressNotLocal);
  });
  if (refusal) GTEST_SKIP() << *refusal;
}

}  // namespace
}  // namespace tw::transport
