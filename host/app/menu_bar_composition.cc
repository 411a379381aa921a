/*
 * Assembles the menu-bar host. The constructor hands out a forwarding pairing core and a
 * forwarding publisher at once, so the interface can hold them before anything real exists.
 * compose opens the stores, builds the pairing core, Avahi publisher and live host, points the
 * forwarders at them and runs the live host on its own thread. It may be called again after a
 * failure and builds only once. lock_ serialises compose and stop, and after stop nothing more is
 * built.
 */
#include "host/app/menu_bar_composition.h"

#include "host/app/live_configuration_provider.h"
#include "host/app/live_platform.h"
#include "host/kit/pairing/engine_host_pairing_core.h"
#include "host/kit/pairing/unavailable_host_pairing_core.h"
#include "host/kit/product/host_product_status.h"
#include "host/kit/stores/engine_host_credential_generator.h"
#include "host/platform/avahi/avahi_host_discovery_publisher.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "host/platform/linux/system_host_address_discovery.h"

namespace tw::app {
namespace {

// Passed to the pairing core as a pairing's lifetime in seconds, which is five minutes.
constexpr std::uint32_t kPairingLifetimeSeconds = 300;

constexpr const char* kNoNetworkChosen = "Es wurde kein Netzwerk für den Host ausgewählt.";
constexpr const char* kPublisherUnavailable =
    "Die Anzeige im lokalen Netz (DNS-SD über Avahi) konnte nicht gestartet werden.";

// Two lowercase hex digits per byte, high nibble first: {0x0a, 0xff} gives "0aff"; no bytes give
// an empty string.
std::string hexadecimal(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace

// Owns the real pairing core, publisher and live host once compose has succeeded; the forwarding
// publisher keeps only a raw pointer to this publisher.
struct MenuBarComposition::Productive {
  std::shared_ptr<host::HostPairingCore> pairing;
  std::unique_ptr<host::HostDiscoveryPublishing> publisher;
  std::shared_ptr<host::SequentialLiveVideoHost> liveHost;
};

// Holds an UnavailableHostPairingCore until use is called, so calls made before composition go
// there; current copies the pointer under the lock and every call runs outside it.
class MenuBarComposition::ForwardingPairingCore final : public host::HostPairingCore {
 public:
  void use(std::shared_ptr<host::HostPairingCore> core) {
    std::lock_guard guard(lock_);
    core_ = std::move(core);
  }
  bool isAvailable() override { return current()->isAvailable(); }
  std::expected<host::PairingPresentation, host::HostPairingCoreError> beginPairing() override {
    return current()->beginPairing();
  }
  void cancelPairing() override { current()->cancelPairing(); }
  std::expected<std::vector<host::TrustedDevice>, host::PairingOperationError> trustedDevices()
      override {
    return current()->trustedDevices();
  }
  std::expected<void, host::PairingOperationError> renameDevice(std::string_view id,
                                                                std::string_view name) override {
    return current()->renameDevice(id, name);
  }
  std::expected<void, host::PairingOperationError> revokeDevice(std::string_view id) override {
    return current()->revokeDevice(id);
  }

 private:
  std::shared_ptr<host::HostPairingCore> current() {
    std::lock_guard guard(lock_);
    return core_;
  }
  std::mutex lock_;
  std::shared_ptr<host::HostPairingCore> core_ =
      std::make_shared<host::UnavailableHostPairingCore>();
};

// Remembers whether start was asked for, so a publisher attached after start is started at once;
// use(nullptr) detaches it, as the destructor does before the owned publisher goes.
class MenuBarComposition::ForwardingPublisher final : public host::HostDiscoveryPublishing {
 public:
  void use(host::HostDiscoveryPublishing* publisher) {
    std::lock_guard guard(lock_);
    publisher_ = publisher;
    if (started_ && publisher_ != nullptr) publisher_->start();
  }
  void start() override {
    std::lock_guard guard(lock_);
    started_ = true;
    if (publisher_ != nullptr) publisher_->start();
  }
  void stop() override {
    std::lock_guard guard(lock_);
    started_ = false;
    if (publisher_ != nullptr) publisher_->stop();
  }

 private:
  std::mutex lock_;
  host::HostDiscoveryPublishing* publisher_ = nullptr;
  bool started_ = false;
};

// The constructing thread is taken as the user interface thread; only on it may
// composeProductiveHost ask chooseNetwork_ to pick an address.
MenuBarComposition::MenuBarComposition(HostEnvironment& environment, NetworkChooser chooseNetwork)
    : environment_(environment),
      chooseNetwork_(std::move(chooseNetwork)),
      userInterfaceThread_(std::this_thread::get_id()),
      stores_(makeHostStores()),
      pairing_(std::make_shared<ForwardingPairingCore>()),
      publisher_(std::make_unique<ForwardingPublisher>()) {}

MenuBarComposition::~MenuBarComposition() {
  // stop comes before join, which waits for the live thread; the publisher is detached before
  // productive_ and its publisher are destroyed with the members.
  stop();
  join();
  publisher_->use(nullptr);
}

void MenuBarComposition::join() {
  // Once stopped, no composition starts a thread any more, so this one is the last.
  if (liveThread_.joinable()) liveThread_.join();
}

std::shared_ptr<host::HostPairingCore> MenuBarComposition::pairingCore() const { return pairing_; }

host::HostDiscoveryPublishing& MenuBarComposition::publisher() { return *publisher_; }

void MenuBarComposition::stop() {
  std::lock_guard guard(lock_);
  // stopped_ is never cleared, so a later compose builds nothing; cancelPairing goes to whichever
  // core the forwarder holds.
  stopped_ = true;
  pairing_->cancelPairing();
  if (productive_) productive_->liveHost->stop();
}

std::optional<std::string> MenuBarComposition::compose() {
  std::lock_guard guard(lock_);
  // Building happens only while nothing productive exists and stop has not run. productive_ is
  // never reset, so a success builds exactly once, and a failure returns its reason and lets the
  // next call try again from the stores.
  if (!productive_ && !stopped_) {
    // From the stores on: the backend is chosen again, since what failed may have been the
    // choice itself (a keyring that did not answer, unlocked since).
    if (auto opened = openHostStores(stores_, environment_); !opened) return opened.error();
    auto composed = composeProductiveHost();
    if (!composed) return composed.error();
    productive_ = std::make_unique<Productive>(std::move(*composed));
    pairing_->use(productive_->pairing);
    publisher_->use(productive_->publisher.get());
    // The thread holds its own shared_ptr to the live host, keeping it alive while run executes.
    liveThread_ = std::thread([liveHost = productive_->liveHost] { liveHost->run(); });
  }
  if (productive_) {
    // The live host reads the list for every session; one it cannot read refuses every
    // tablet, so the status must say so.
    if (auto devices = stores_.trustedDevices->list(); !devices) {
      return describeFailure(*stores_.trustedDevicesBackend, devices.error());
    }
  }
  // With nothing to report from the stores, the status is whatever problem the settings name.
  return environment_.settings->problem();
}

std::expected<MenuBarComposition::Productive, std::string>
MenuBarComposition::composeProductiveHost() {
  platform::linux_::SystemHostAddressDiscovery addresses;
  host::EngineHostCredentialGenerator credentials;
  // The first attempt passes no chosen address. Only an ambiguousAddresses failure on the user
  // interface thread asks the chooser and tries again with its answer; off that thread the
  // ambiguity ends as an error message.
  auto configuration = stores_.configuration->loadOrCreate(addresses, credentials, std::nullopt,
                                                           host::HostDate::now());
  // choice stays null when loading succeeded or failed with something other than
  // HostConfigurationStoreError.
  const auto* choice = configuration
                           ? nullptr
                           : std::get_if<host::HostConfigurationStoreError>(&configuration.error());
  if (choice != nullptr &&
      choice->kind == host::HostConfigurationStoreError::Kind::ambiguousAddresses &&
      std::this_thread::get_id() == userInterfaceThread_) {
    const auto chosen = chooseNetwork_(choice->candidates);
    if (!chosen) return std::unexpected(std::string(kNoNetworkChosen));
    configuration =
        stores_.configuration->loadOrCreate(addresses, credentials, *chosen, host::HostDate::now());
  }
  if (!configuration) {
    // A TrustedDeviceStoreError from the configuration store is worded through its backend; every
    // other error is taken as a HostConfigurationStoreError.
    if (const auto* store = std::get_if<host::TrustedDeviceStoreError>(&configuration.error())) {
      return std::unexpected(describeFailure(*stores_.configurationBackend, *store));
    }
    return std::unexpected(
        describeFailure(std::get<host::HostConfigurationStoreError>(configuration.error())));
  }
  if (auto devices = stores_.trustedDevices->list(); !devices) {
    return std::unexpected(describeFailure(*stores_.trustedDevicesBackend, devices.error()));
  }

  auto encoders = std::make_shared<platform::ffmpeg::FfmpegSessionFactory>(
      encoderBackend(environment_), *environment_.logger);
  const auto codec =
      std::string(host::textForm(liveCodec(environment_, encoders->preferredLiveCodec())));
  // Why the live host waits is logged by the provider; an unreadable device list with its
  // cause.
  auto provider = makeLiveConfigurationProvider(
      environment_.permissions, stores_.trustedDevices, *configuration, codec, environment_.logger,
      [] { return std::chrono::steady_clock::now(); },
      [devicesBackend = stores_.trustedDevicesBackend](const host::TrustedDeviceStoreError& error) {
        return describeFailure(*devicesBackend, error);
      });
  auto liveHost = std::make_shared<host::SequentialLiveVideoHost>(
      std::move(provider), environment_.gate,
      x11LivePlatform(environment_.logger, environment_.accessibility, encoders));

  // The identity is loaded after the live host is built; on failure the live host is dropped
  // before it ever runs.
  const auto identity = stores_.identity->loadOrCreate();
  if (!identity) {
    return std::unexpected(describeFailure(*stores_.identityBackend, identity.error()));
  }
  // The pairing hooks hold only a weak pointer, so they keep no live host alive and do nothing
  // once it is gone.
  std::weak_ptr<host::SequentialLiveVideoHost> weakHost = liveHost;
  const auto onHost = [weakHost](void (host::SequentialLiveVideoHost::*operation)()) {
    return [weakHost, operation] {
      if (auto host = weakHost.lock()) ((*host).*operation)();
    };
  };
  auto pairing = host::EngineHostPairingCore::create(
      *configuration, *identity, stores_.trustedDevices, kPairingLifetimeSeconds,
      host::LiveHostPairingHooks{onHost(&host::SequentialLiveVideoHost::disconnectCurrentSession),
                                 onHost(&host::SequentialLiveVideoHost::pause),
                                 onHost(&host::SequentialLiveVideoHost::resume)},
      environment_.logger);
  if (!pairing) return std::unexpected(std::string(host::kPairingCoreUnavailableMessage));
  // The pairing core's device ID, as hex, is published as the host ID with the bound address and
  // port.
  const std::string hostID = hexadecimal((*pairing)->deviceID());
  auto publisher = platform::avahi::AvahiHostDiscoveryPublisher::create(
      hostID, configuration->bindAddress, configuration->port, environment_.logger);
  if (!publisher) return std::unexpected(std::string(kPublisherUnavailable));
  return Productive{*pairing, std::move(*publisher), std::move(liveHost)};
}

}  // namespace tw::app
