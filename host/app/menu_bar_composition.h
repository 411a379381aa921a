// The productive half of the menu-bar mode: the stores, the network configuration, the live
// host, the identity, the pairing core and the publisher, composed at start-up and composed
// again from the stores on whenever the tray asks for the status while something failed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/app/host_environment.h"
#include "host/app/host_stores.h"
#include "host/kit/live/sequential_live_video_host.h"
#include "host/kit/pairing/host_pairing_core.h"
#include "host/kit/product/host_composing.h"
#include "host/kit/product/host_discovery_publishing.h"

namespace tw::app {

class MenuBarComposition final : public host::HostComposing {
 public:
  // Asks the user to choose one of several private addresses; nullopt when nobody chose.
  // Called only on the thread that constructed the composition (the user interface's): a
  // later composition on another thread reports the choice as its cause instead.
  using NetworkChooser =
      std::function<std::optional<std::string>(const std::vector<std::string>& candidates)>;

  MenuBarComposition(HostEnvironment& environment, NetworkChooser chooseNetwork);
  // Stops the live host and waits for its thread.
  ~MenuBarComposition() override;
  MenuBarComposition(const MenuBarComposition&) = delete;
  MenuBarComposition& operator=(const MenuBarComposition&) = delete;

  // Composes what is missing, from choosing the stores' backend on, and starts the live host
  // once everything stands. Then the cause of what is still wrong: a store, the network
  // configuration, the trusted devices (read again every time), the identity, the pairing
  // core, the publisher, or unreadable settings. Serialised; blocks until done.
  std::optional<std::string> compose() override;

  [[nodiscard]] const HostStores& stores() const { return stores_; }
  // Stand for the productive pairing core and publisher, which may come only with a later
  // composition: until then the pairing core is unavailable and the publisher idle; a
  // publisher started before it existed starts when it comes.
  [[nodiscard]] std::shared_ptr<host::HostPairingCore> pairingCore() const;
  [[nodiscard]] host::HostDiscoveryPublishing& publisher();

  // Cancels a pairing and stops the live host; no live host starts afterwards.
  void stop();
  // After stop: waits until the live host's thread has ended.
  void join();

 private:
  struct Productive;
  class ForwardingPairingCore;
  class ForwardingPublisher;

  std::expected<Productive, std::string> composeProductiveHost();

  HostEnvironment& environment_;
  NetworkChooser chooseNetwork_;
  std::thread::id userInterfaceThread_;
  HostStores stores_;
  std::shared_ptr<ForwardingPairingCore> pairing_;
  std::unique_ptr<ForwardingPublisher> publisher_;

  std::mutex lock_;  // serialises compose and stop
  std::unique_ptr<Productive> productive_;
  std::thread liveThread_;
  bool stopped_ = false;
};

}  // namespace tw::app
