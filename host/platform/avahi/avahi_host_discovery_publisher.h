// The host's DNS-SD announcement on the Avahi daemon.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "host/kit/host_logging.h"
#include "host/kit/pairing/host_pairing_core_error.h"
#include "host/kit/product/host_discovery_publishing.h"

namespace tw::platform::avahi {

struct AvahiPublisherOptions {
  // How long the publisher waits before it tries again to reach the system bus after
  // creating the Avahi client failed outright (no bus, bus refused us).
  std::chrono::milliseconds retryInterval{2'000};
};

// Announces "Tellwind-" + 12 host id digits of type "_tellwind._udp." in "local." on the
// configured port, with the TXT entries "v", "host_id" and "address", on the interface that
// holds that address and over IPv4 only: networks the host does not serve never see it.
//
// The publisher has its own worker thread; all Avahi objects are created, changed and
// freed there (with the threaded poll's lock held). Avahi reports on its own poll thread;
// those callbacks only queue what happened for the worker. start and stop may be called
// from any thread; each returns once the worker has handled it (stop: the service is
// withdrawn, so the daemon sends its goodbye packets), never waiting on the network.
//
// Beyond announcing, the publisher keeps the announcement up: without a daemon it logs
// once and publishes as soon as the daemon appears; when the daemon goes away it frees
// its client, creates a new one and publishes again once the daemon is back; when another
// host holds the name it takes Avahi's alternative name and logs it.
class AvahiHostDiscoveryPublisher final : public tw::host::HostDiscoveryPublishing {
 public:
  // unavailable for a host id that is not 64 lowercase hexadecimal digits or an address
  // that is not a private IPv4 address; nothing is published by creation.
  [[nodiscard]] static std::expected<std::unique_ptr<AvahiHostDiscoveryPublisher>,
                                     tw::host::HostPairingCoreError>
  create(std::string_view hostID, std::string_view address, std::uint16_t port,
         std::shared_ptr<tw::host::HostLogging> logger, AvahiPublisherOptions options = {});

  AvahiHostDiscoveryPublisher(const AvahiHostDiscoveryPublisher&) = delete;
  AvahiHostDiscoveryPublisher& operator=(const AvahiHostDiscoveryPublisher&) = delete;
  // Withdraws a published service and frees every Avahi object.
  ~AvahiHostDiscoveryPublisher() override;

  void start() override;
  void stop() override;

  // The instance name announced now: the 21-character name, or Avahi's alternative after
  // a collision. For the tray's diagnostics and for tests.
  [[nodiscard]] std::string currentInstanceName() const;

  class Worker;

 private:
  explicit AvahiHostDiscoveryPublisher(std::unique_ptr<Worker> worker);
  std::unique_ptr<Worker> worker_;
};

}  // namespace tw::platform::avahi
