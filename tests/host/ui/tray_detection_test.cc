// The StatusNotifierItem half of the tray detection against a private bus and a watcher of the
// test's own, which answers IsStatusNotifierHostRegistered as it is told.
#include "host/ui/tray_detection.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <atomic>
#include <thread>

#include "tests/support/session_bus.h"
#include "tests/support/x11_display.h"

namespace tw::ui {
namespace {

// Owns org.kde.StatusNotifierWatcher on the bus and answers every property Get with
// `registered`, on a thread of its own, until destroyed.
class FakeWatcher {
 public:
  // Opens a private connection, registers it and asks for the watcher name without queueing. Only
  // as primary owner does it set owned_ and start the serving thread, so any failure leaves
  // owned() false and no thread to join.
  explicit FakeWatcher(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ != nullptr && dbus_bus_register(connection_, &error) &&
        dbus_bus_request_name(connection_, "org.kde.StatusNotifierWatcher",
                              DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      owned_ = true;
      thread_ = std::thread([this] { serve(); });
    }
    dbus_error_free(&error);
  }
  // stop_ is set before the join; serve checks it between read_write calls that wait at most 20
  // ms, so the join returns soon. Closing the connection gives up the name on the bus, which the
  // test's last check waits for.
  ~FakeWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }

  [[nodiscard]] bool owned() const { return owned_; }
  // Written by the test thread and read by the serving thread, hence atomic.
  std::atomic<bool> registered{false};

 private:
  void serve() {
    // Polls in 20 ms steps and stops when stop_ is set or the connection is lost; any message
    // other than Properties.Get is popped and released without a reply.
    while (!stop_ && dbus_connection_read_write(connection_, 20)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
          DBusMessage* reply = dbus_message_new_method_return(message);
          DBusMessageIter arguments;
          DBusMessageIter variant;
          dbus_message_iter_init_append(reply, &arguments);
          dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, "b", &variant);
          // Every Get gets the same answer, a variant holding one boolean, whatever interface or
          // property it named.
          const dbus_bool_t value = registered ? TRUE : FALSE;
          dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
          dbus_message_iter_close_container(&arguments, &variant);
          dbus_connection_send(connection_, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_message_unref(message);
      }
    }
  }

  DBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(StatusNotifierHostRegistered, FollowsTheWatchersAnswerAndItsPresence) {
  const auto& bus = test::SessionBus::shared(test::KeyringMode::none);
  QDBusConnection asker =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "tw-tray-asker");
  ASSERT_TRUE(asker.isConnected());
  EXPECT_FALSE(statusNotifierHostRegistered(asker)) << "no watcher on the bus";
  {
    FakeWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.owned());
    EXPECT_FALSE(statusNotifierHostRegistered(asker)) << "a watcher without a host";
    watcher.registered = true;
    EXPECT_TRUE(statusNotifierHostRegistered(asker));
    watcher.registered = false;
    EXPECT_FALSE(statusNotifierHostRegistered(asker));
    watcher.registered = true;
    EXPECT_TRUE(statusNotifierHostRegistered(asker));
  }
  // The watcher went away with its host.
  EXPECT_TRUE(test::waitUntil([&] { return !statusNotifierHostRegistered(asker); }));
  // Drops the named connection so a later connectToBus with the same name starts afresh.
  QDBusConnection::disconnectFromBus("tw-tray-asker");
}

}  // namespace
}  // namespace tw::ui
