// The announcement on a real avahi-daemon inside a private network and mount namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "host/platform/avahi/avahi_host_discovery_publisher.h"
#include "tests/host/pairing/recording_logger.h"
#include "tests/support/avahi_daemon.h"

namespace tw::platform::avahi {
namespace {

using tw::test::PrivateAvahiDaemon;
using Lines = PrivateAvahiDaemon::Lines;

// 64 characters long. The expected instance name, Tellwind-0123456789ab, carries its first twelve.
const std::string kHostID = "0123456789ab" + std::string(52, 'e');
constexpr char kType[] = "_tellwind._udp";

// avahi-browse -p: "=;if;IPv4;name;type;domain;host;address;port;txt".
struct Resolved {
  std::string name;
  std::string port;
  std::string txt;
  std::string interface;
  std::string protocol;
};

std::vector<Resolved> parse(const Lines& lines) {
  std::vector<Resolved> services;
  for (const std::string& line : lines) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 9; ++i) {
      const std::size_t end = line.find(';', start);
      if (end == std::string::npos) break;
      fields.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (fields.size() != 9) continue;
    // Fields 1, 2, 3 and 8 are the interface, protocol, name and port. The other fields go unused.
    services.push_back({fields[3], fields[8], line.substr(start), fields[1], fields[2]});
  }
  return services;
}

bool announces(const Lines& lines, const std::string& name) {
  const auto services = parse(lines);
  return std::any_of(services.begin(), services.end(),
                     [&](const Resolved& s) { return s.name == name; });
}

// SetUp skips the test when no private system bus can be started, but fails it when the bus runs
// and the daemon does not start.
class AvahiPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = daemon_.startBus();
    if (!bus) GTEST_SKIP() << bus.error();
    auto started = daemon_.startDaemon();
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  std::unique_ptr<AvahiHostDiscoveryPublisher> publisher(std::uint16_t port = 47820) {
    auto created = AvahiHostDiscoveryPublisher::create(
        kHostID, "10.77.0.1", port, logger_, {.retryInterval = std::chrono::milliseconds(100)});
    EXPECT_TRUE(created.has_value());
    return created ? std::move(*created) : nullptr;
  }

  PrivateAvahiDaemon daemon_;
  std::shared_ptr<tw::host::test::RecordingLogger> logger_ =
      std::make_shared<tw::host::test::RecordingLogger>();
};

TEST_F(AvahiPublisherTest, StartAnnouncesTheServiceWithPortAndTXTAndStopWithdrawsIt) {
  auto announcement = publisher();
  ASSERT_NE(announcement, nullptr);
  // Created, not published.
  EXPECT_TRUE(daemon_.resolved(kType).empty());

  announcement->start();
  const Lines lines = daemon_.resolvedWhen(
      kType, [](const Lines& l) { return announces(l, "Tellwind-0123456789ab"); });
  const auto services = parse(lines);
  ASSERT_EQ(services.size(), 1u) << testing::PrintToString(lines);
  EXPECT_EQ(services[0].name, "Tellwind-0123456789ab");
  EXPECT_EQ(services[0].port, "47820");
  // avahi-browse lists TXT entries quoted, separated by spaces, in no fixed order.
  const std::vector<std::string> entries = {"\"v=1\"", "\"host_id=" + kHostID + "\"",
                                            "\"address=10.77.0.1\""};
  for (const std::string& entry : entries) {
    EXPECT_NE(services[0].txt.find(entry), std::string::npos) << services[0].txt;
  }
  // Six quote marks mean exactly the three expected entries and no further TXT entry.
  EXPECT_EQ(std::count(services[0].txt.begin(), services[0].txt.end(), '"'), 6);

  // The goodbye packets give caches one second before the records go.
  announcement->stop();
  EXPECT_TRUE(daemon_.resolvedWhen(kType, [](const Lines& l) { return l.empty(); }).empty());
  // Start again after a stop announces again.
  announcement->start();
  EXPECT_TRUE(announces(daemon_.resolvedWhen(kType, [](const Lines& l) { return !l.empty(); }),
                        "Tellwind-0123456789ab"));
}

// A machine on two networks announces the host only on the network of its bound address:
// seen from the second interface, there is no announcement to track.
TEST_F(AvahiPublisherTest, AnnouncedOnlyOnTheInterfaceOfTheBoundAddress) {
  // The daemon is restarted below on both interfaces, so the one started by SetUp is stopped
  // first.
  daemon_.stopDaemon();
  // A second network of the machine, beside the host's 10.77.0.1 on twhost0.
  if (std::system("ip link show twhost1 >/dev/null 2>&1") != 0) {
    ASSERT_EQ(std::system("ip link add twhost1 type veth peer name twtab1 && "
                          "ip addr add 10.78.0.1/24 dev twhost1 && ip link set twhost1 up && "
                          "ip link set twtab1 up"),
              0);
  }
  auto started = daemon_.startDaemon({"twhost0", "twhost1"});
  ASSERT_TRUE(started.has_value()) << started.error();

  auto announcement = publisher();
  ASSERT_NE(announcement, nullptr);
  announcement->start();
  const auto onTwhost0 = [](const Lines& l) {
    const auto services = parse(l);
    return std::any_of(services.begin(), services.end(),
                       [](const Resolved& s) { return s.interface == "twhost0"; });
  };
  // Once the twhost0 announcement appears, a fresh listing must show no entry on any other
  // interface and none over IPv6.
  ASSERT_TRUE(onTwhost0(daemon_.resolvedWhen(kType, onTwhost0)));
  // Announced on twhost0 over IPv4, and nowhere else.
  for (const Resolved& service : parse(daemon_.resolved(kType))) {
    EXPECT_EQ(service.interface, "twhost0") << service.name;
    EXPECT_EQ(service.protocol, "IPv4") << service.name;
  }
}

TEST_F(AvahiPublisherTest, TheAnnouncementComesBackWhenTheDaemonRestarts) {
  auto announcement = publisher();
  ASSERT_NE(announcement, nullptr);
  announcement->start();
  ASSERT_TRUE(announces(daemon_.resolvedWhen(kType, [](const Lines& l) { return !l.empty(); }),
                        "Tellwind-0123456789ab"));

  // The publisher must register again with the new daemon by itself, without start() being called
  // again.
  daemon_.stopDaemon();
  auto restarted = daemon_.startDaemon();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  EXPECT_TRUE(announces(daemon_.resolvedWhen(kType, [](const Lines& l) { return !l.empty(); }),
                        "Tellwind-0123456789ab"));
  announcement->stop();
  EXPECT_TRUE(daemon_.resolvedWhen(kType, [](const Lines& l) { return l.empty(); }).empty());
}

TEST_F(AvahiPublisherTest, WithoutADaemonTheHostWaitsAndAnnouncesOnceItAppears) {
  daemon_.stopDaemon();
  auto announcement = publisher();
  ASSERT_NE(announcement, nullptr);
  announcement->start();  // returns although nobody answers
  // start() must not block on the missing daemon, and the first logged line must report that Avahi
  // cannot be reached.
  ASSERT_TRUE(logger_->waitForCount(1));
  const auto lines = logger_->lines();
  EXPECT_TRUE(lines[0].starts_with("error: DNS-SD: Avahi")) << lines[0];

  auto started = daemon_.startDaemon();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(announces(daemon_.resolvedWhen(kType, [](const Lines& l) { return !l.empty(); }),
                        "Tellwind-0123456789ab"));
  // The wait was reported once, however often the publisher looked again.
  const auto all = logger_->lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& line) { return line.starts_with("error:"); }),
            1)
      << testing::PrintToString(all);
}

TEST_F(AvahiPublisherTest, WithoutASystemBusThePublisherTriesAgainInTheBackground) {
  daemon_.stopDaemon();
  daemon_.stopBus();
  auto announcement = publisher();
  ASSERT_NE(announcement, nullptr);
  announcement->start();
  // With neither a bus nor a daemon, the first line is the same Avahi error, this time with its
  // fuller wording checked.
  ASSERT_TRUE(logger_->waitForCount(1));
  EXPECT_TRUE(logger_->lines()[0].starts_with("error: DNS-SD: Avahi ist nicht erreichbar"))
      << logger_->lines()[0];

  auto bus = daemon_.startBus();
  ASSERT_TRUE(bus.has_value()) << bus.error();
  auto started = daemon_.startDaemon();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(announces(daemon_.resolvedWhen(kType, [](const Lines& l) { return !l.empty(); }),
                        "Tellwind-0123456789ab"));
  // Only one error line is logged in all, although reconnecting had to wait first for the bus and
  // then for the daemon.
  const auto all = logger_->lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& line) { return line.starts_with("error:"); }),
            1)
      << testing::PrintToString(all);
}

TEST_F(AvahiPublisherTest, ATakenNameMovesToAvahisAlternative) {
  // The same name with other records (another port) is a conflict; identical records are not.
  auto first = publisher();
  // The same host ID on port 47821 gives different records under the same name, so the second
  // publisher's name collides.
  auto second = publisher(47821);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->start();
  ASSERT_TRUE(announces(daemon_.resolvedWhen(kType, [](const Lines& l) { return !l.empty(); }),
                        "Tellwind-0123456789ab"));
  second->start();
  const Lines both =
      daemon_.resolvedWhen(kType, [](const Lines& l) { return parse(l).size() == 2; });
  ASSERT_EQ(parse(both).size(), 2u) << testing::PrintToString(both);
  // Avahi's alternative for a taken name appends " #2", and currentInstanceName reports the name
  // actually announced.
  EXPECT_EQ(second->currentInstanceName(), "Tellwind-0123456789ab #2");
  const auto services = parse(both);
  EXPECT_TRUE(std::any_of(services.begin(), services.end(), [](const Resolved& s) {
    return s.name != "Tellwind-0123456789ab" && s.name.starts_with("Tellwind-0123456789ab");
  })) << testing::PrintToString(both);
  // The change of name is logged at info level with both the taken name and the new one.
  EXPECT_TRUE(logger_->waitFor(
      "info: DNS-SD: Der Name „Tellwind-0123456789ab“ ist im lokalen Netz vergeben; angekündigt "
      "wird „Tellwind-0123456789ab #2“."));
}

TEST(AvahiPublisherCreationTest, InvalidValuesFailWithUnavailable) {
  auto logger = std::make_shared<tw::host::test::RecordingLogger>();
  EXPECT_EQ(
      AvahiHostDiscoveryPublisher::create(std::string(63, 'a'), "10.77.0.1", 1, logger).error(),
      tw::host::HostPairingCoreError::unavailable);
  EXPECT_EQ(AvahiHostDiscoveryPublisher::create(kHostID, "8.8.8.8", 1, logger).error(),
            tw::host::HostPairingCoreError::unavailable);
  EXPECT_TRUE(logger->lines().empty());
}

}  // namespace
}  // namespace tw::platform::avahi
