// The browser against a real avahi-daemon in a private namespace, finding the host's own
// announcement as the host publishes it.
#include "client/discovery/avahi_host_browser.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/kit/console_host_logger.h"
#include "host/platform/avahi/avahi_host_discovery_publisher.h"
#include "tests/support/avahi_daemon.h"

namespace tw::client {
namespace {

// The first 12 digits of this id appear in the instance name that listsHost expects.
const std::string kHostID = "0123456789ab" + std::string(52, 'e');

// What the browser reported, gathered from its thread.
class Seen {
 public:
  // Each callback runs on the browser's thread, changes current_ under mutex_ and wakes all
  // waiters, so waitFor re-checks its predicate after every change.
  HostBrowserCallbacks callbacks() {
    return {
        .onResolved =
            [this](const std::string& key, const Announcement& announcement) {
              std::lock_guard lock(mutex_);
              current_[key] = announcement;
              changed_.notify_all();
            },
        .onRemoved =
            [this](const std::string& key) {
              std::lock_guard lock(mutex_);
              current_.erase(key);
              changed_.notify_all();
            },
        .onUnavailable =
            [this](const std::string&) {
              std::lock_guard lock(mutex_);
              // Unavailability empties the list and is counted, letting a test wait for the daemon
              // to be seen gone.
              current_.clear();
              ++unavailable_;
              changed_.notify_all();
            },
    };
  }

  // Waits for the condition on what is currently listed; false after 20 s without it.
  template <typename Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before any wait, so a state reached before waitFor
    // was called still counts.
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return predicate(current_, unavailable_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Announcement> current_;
  int unavailable_ = 0;
};

bool listsHost(const std::map<std::string, Announcement>& current, std::uint16_t port) {
  for (const auto& [key, announcement] : current) {
    if (announcement == Announcement{"Tellwind-0123456789ab", kHostID, "10.77.0.1", port}) {
      return true;
    }
  }
  return false;
}

class AvahiHostBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = daemon_.startBus();
    // Without a bus the test is skipped rather than failed; once the bus is up, a daemon that will
    // not start is a failure.
    if (!bus) GTEST_SKIP() << bus.error();
    auto started = daemon_.startDaemon();
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  std::unique_ptr<platform::avahi::AvahiHostDiscoveryPublisher> publish(std::uint16_t port) {
    // The 100 ms retry lets the publisher announce again soon after the daemon restarts. On
    // failure it records a test failure and returns nullptr.
    auto created = platform::avahi::AvahiHostDiscoveryPublisher::create(
        kHostID, "10.77.0.1", port, std::make_shared<host::ConsoleHostLogger>(),
        {.retryInterval = std::chrono::milliseconds(100)});
    EXPECT_TRUE(created.has_value());
    if (!created) return nullptr;
    (*created)->start();
    return std::move(*created);
  }

  test::PrivateAvahiDaemon daemon_;
};

// No system bus, so no daemon can answer: the viewer shows why in German, not Avahi's English.
// In a process of its own, since libdbus reads the system bus's address once per process.
TEST(AvahiHostBrowserWithoutDaemon, SaysTheAvahiServiceIsNotRunning) {
  // The threadsafe style re-runs the test binary for the child, so the child starts with fresh
  // library state and the environment it sets below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child prints the first reason to stderr and leaves through _Exit, skipping static
  // destructors; the matcher requires exit code 0 and exactly that text.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tellwind-no-system-bus", 1);
        std::mutex mutex;
        std::condition_variable told;
        std::optional<std::string> detail;
        {
          auto browser = AvahiHostBrowser::start({.onUnavailable = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            // Only the first report is kept, whatever follows.
            if (!detail) detail = text;
            told.notify_all();
          }});
          std::unique_lock lock(mutex);
          if (browser) {
            // Waits up to 10 s for a report; if start returned null, nothing is awaited and "none"
            // is printed, which fails the match.
            told.wait_for(lock, std::chrono::seconds(10), [&] { return detail.has_value(); });
          }
        }
        std::fprintf(stderr, "detail=%s;\n", detail.value_or("none").c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "detail=Avahi-Dienst läuft nicht;");
}

TEST_F(AvahiHostBrowserTest, FindsTheHostsAnnouncementAndSeesItGo) {
  Seen seen;
  auto browser = AvahiHostBrowser::start(seen.callbacks());
  ASSERT_NE(browser, nullptr);
  // Each test publishes on its own port, so listsHost can match only this test's publication.
  auto publisher = publish(47820);
  ASSERT_NE(publisher, nullptr);
  EXPECT_TRUE(seen.waitFor([](const auto& current, int) { return listsHost(current, 47820); }));

  // Stopping the publisher withdraws the announcement, which must reach the browser as a removal
  // that empties the list.
  publisher->stop();
  EXPECT_TRUE(seen.waitFor([](const auto& current, int) { return current.empty(); }));
}

TEST_F(AvahiHostBrowserTest, BrowsesAgainAfterTheDaemonRestarts) {
  Seen seen;
  auto browser =
      AvahiHostBrowser::start(seen.callbacks(), {.retryInterval = std::chrono::milliseconds(100)});
  ASSERT_NE(browser, nullptr);
  auto publisher = publish(47821);
  ASSERT_NE(publisher, nullptr);
  ASSERT_TRUE(seen.waitFor([](const auto& current, int) { return listsHost(current, 47821); }));

  // With the daemon gone, the browser must report unavailability and drop everything it listed.
  daemon_.stopDaemon();
  EXPECT_TRUE(seen.waitFor(
      [](const auto& current, int unavailable) { return unavailable > 0 && current.empty(); }));
  auto restarted = daemon_.startDaemon();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  // After the restart, the same browser must browse again and the same publisher announce again,
  // neither recreated.
  EXPECT_TRUE(seen.waitFor([](const auto& current, int) { return listsHost(current, 47821); }));
}

TEST_F(AvahiHostBrowserTest, StartsWithoutADaemonAndFindsHostsOnceItRuns) {
  // start must succeed with no daemon running and keep trying every 100 ms until one appears.
  daemon_.stopDaemon();
  Seen seen;
  auto browser =
      AvahiHostBrowser::start(seen.callbacks(), {.retryInterval = std::chrono::milliseconds(100)});
  ASSERT_NE(browser, nullptr);
  auto restarted = daemon_.startDaemon();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  auto publisher = publish(47822);
  ASSERT_NE(publisher, nullptr);
  EXPECT_TRUE(seen.waitFor([](const auto& current, int) { return listsHost(current, 47822); }));
}

}  // namespace
}  // namespace tw::client
