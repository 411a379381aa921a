// Address discovery and the network configuration's creation inside a private network
// namespace (10.77.0.1/24 and 10.77.0.2/24 on a veth pair, nothing else reachable).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "host/kit/stores/engine_host_credential_generator.h"
#include "host/kit/stores/host_configuration_store.h"
#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/platform/linux/system_host_address_discovery.h"
#include "tests/support/network_namespace.h"

namespace tw::platform::linux_ {
namespace {

using host::HostConfigurationStoreError;

void ip(const std::string& arguments) {
  ASSERT_EQ(std::system(("ip " + arguments).c_str()), 0) << arguments;
}

// The kernel notes a lost carrier a moment later; waits for it, up to 5 s.
void waitForNoCarrier(const std::string& interface) {
  const std::string check = "ip -o link show " + interface + " | grep -q NO-CARRIER";
  for (int i = 0; i < 500; ++i) {
    if (std::system(check.c_str()) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << interface << " keeps its carrier";
}

host::HostConfigurationFailure failureOf(
    const std::expected<host::HostNetworkConfiguration, host::HostConfigurationFailure>& result) {
  EXPECT_FALSE(result);
  return result ? host::HostConfigurationFailure{} : result.error();
}

// One test, because each step changes the namespace the next one sees.
TEST(SystemHostAddressDiscoveryTest, FromSeveralAddressesToNone) {
  const auto entered = test::enter_private_network();
  ASSERT_TRUE(entered) << entered.error();
  ip("link set lo up");
  ip("addr add 10.77.0.10/24 dev twhost0");  // sorts between .1 and .2 as text
  ip("addr add 100.64.0.1/32 dev twhost0");  // shared address space, not private
  ip("addr add 10.78.0.1/24 dev twtab0");
  ip("link add twdown0 type veth peer name twdown1");  // never set up
  ip("addr add 192.168.50.1/24 dev twdown0");          // private, but its interface is down
  // Up, but without carrier: a bridge whose only port has no peer up (docker0 or virbr0 with
  // their guests stopped) and a veth whose peer is down.
  ip("link add twbridge0 type bridge");
  ip("addr add 172.17.0.1/16 dev twbridge0");
  ip("link set twbridge0 up");
  ip("link add twport0 type veth peer name twport1");
  ip("link set twport0 master twbridge0");
  ip("link set twport0 up");
  ip("link add twlone0 type veth peer name twlone1");
  ip("addr add 10.79.0.5/24 dev twlone0");
  ip("link set twlone0 up");
  waitForNoCarrier("twbridge0");
  waitForNoCarrier("twlone0");

  SystemHostAddressDiscovery discovery;
  EXPECT_EQ(discovery.privateUnicastAddresses().value(),
            (std::vector<std::string>{"10.77.0.1", "10.77.0.10", "10.77.0.2", "10.78.0.1"}));

  ip("addr del 10.77.0.10/24 dev twhost0");
  ip("addr del 10.78.0.1/24 dev twtab0");
  EXPECT_EQ(discovery.privateUnicastAddresses().value(),
            (std::vector<std::string>{"10.77.0.1", "10.77.0.2"}));

  auto backend = std::make_shared<host::MemoryTrustStoreBackend>();
  host::HostConfigurationStore store(backend);
  host::EngineHostCredentialGenerator generator;
  const auto now = host::HostDate::now();
  EXPECT_EQ(std::get<HostConfigurationStoreError>(
                failureOf(store.loadOrCreate(discovery, generator, std::nullopt, now))),
            HostConfigurationStoreError::ambiguousAddresses({"10.77.0.1", "10.77.0.2"}));

  ip("addr del 10.77.0.2/24 dev twtab0");
  const auto created = store.loadOrCreate(discovery, generator, std::nullopt, now);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->socketAddress(), "10.77.0.1:47820");
  EXPECT_EQ(store.load().value(), *created);
  EXPECT_EQ(store.loadOrCreate(discovery, generator, std::nullopt, now).value(), *created)
      << "reused while its address is present";

  ip("link set twhost0 down");
  EXPECT_EQ(discovery.privateUnicastAddresses().value(), std::vector<std::string>{});
  EXPECT_EQ(std::get<HostConfigurationStoreError>(
                failureOf(store.loadOrCreate(discovery, generator, std::nullopt, now))),
            HostConfigurationStoreError::noPrivateAddress());
  EXPECT_EQ(store.load().value(), *created) << "a failed creation keeps the stored one";
}

}  // namespace
}  // namespace tw::platform::linux_
