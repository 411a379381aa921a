// Browses "_tellwind._udp" in "local." through the Avahi daemon and resolves every instance.
//
// Threading: Avahi runs on a threaded poll of the browser's own; every callback comes from that
// thread, never from inside a member function of the caller, and never after the destructor
// returned. The owner hands results to its own thread (the viewer posts them to Qt's loop).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client/discovery/host_list.h"

namespace tw::client {

struct HostBrowserCallbacks {
  // `key` names one service instance on one interface and protocol.
  std::function<void(const std::string& key, const Announcement&)> onResolved;
  std::function<void(const std::string& key)> onRemoved;
  // The daemon is gone (or not there yet): every earlier result is void. The browser keeps
  // trying and browses again once the daemon is back. `detail` is Avahi's error text, or
  // "Avahi-Dienst läuft nicht" for a daemon that does not run.
  std::function<void(const std::string& detail)> onUnavailable;
};

class AvahiHostBrowser {
 public:
  struct Options {
    // How long to wait before a new client after the daemon vanished.
    std::chrono::milliseconds retryInterval{1'000};
  };

  // Starts browsing at once; nullptr only when Avahi's poll cannot be created or started.
  [[nodiscard]] static std::unique_ptr<AvahiHostBrowser> start(HostBrowserCallbacks callbacks,
                                                               Options options);
  [[nodiscard]] static std::unique_ptr<AvahiHostBrowser> start(HostBrowserCallbacks callbacks) {
    return start(std::move(callbacks), Options{});
  }
  ~AvahiHostBrowser();
  AvahiHostBrowser(const AvahiHostBrowser&) = delete;
  AvahiHostBrowser& operator=(const AvahiHostBrowser&) = delete;

  struct State;

 private:
  explicit AvahiHostBrowser(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tw::client
