/*
 * Runs the tray mode from start to end. It takes the single-instance lock and opens the stores, or
 * puts in stores that always fail. It then tries to compose the productive host in a fixed order:
 * network configuration, sequential live video host, identity, pairing core and Avahi publisher.
 * Any failure leaves a cause string, which a StartUpComposition hands to the product model at
 * every refresh; an unavailable pairing core and no publisher then take the place of the
 * productive ones. The live host runs on its own thread. A detached watcher turns a termination
 * signal into a cancelled pairing, a stopped live host and a queued Qt quit.
 */
#include "host/app/menu_bar_mode.h"

#include <QApplication>
#include <QMetaObject>
#include <thread>

#include "host/app/host_stores.h"
#include "host/app/live_configuration_provider.h"
#include "host/app/live_platform.h"
#include "host/app/network_failure_cause.h"
#include "host/app/single_instance.h"
#include "host/app/termination_signals.h"
#include "host/kit/live/sequential_live_video_host.h"
#include "host/kit/pairing/engine_host_pairing_core.h"
#include "host/kit/pairing/unavailable_host_pairing_core.h"
#include "host/kit/product/host_product_model.h"
#include "host/kit/stores/engine_host_credential_generator.h"
#include "host/kit/stores/live_host_configuration.h"
#include "host/platform/avahi/avahi_host_discovery_publisher.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "host/platform/linux/system_host_address_discovery.h"
#include "host/platform/x11/permissions/x11_permission_probes.h"
#include "host/ui/network_choice_dialog.h"
#include "host/ui/tray_application.h"

namespace tw::app {
namespace {

// Handed to the pairing core as its lifetime: 300 seconds is five minutes.
constexpr std::uint32_t kPairingLifetimeSeconds = 300;

// Causes of the degraded composition, as the tray shows them.
constexpr const char* kStoresUnavailable =
    "Die Speicher für Identität und gekoppelte Geräte konnten nicht geöffnet werden.";
constexpr const char* kNoNetworkChosen = "Es wurde kein Netzwerk für den Host ausgewählt.";
constexpr const char* kNoNetworkConfiguration =
    "Die Netzwerkkonfiguration des Hosts konnte nicht geladen oder erstellt werden.";
constexpr const char* kPublisherUnavailable =
    "Die Anzeige im lokalen Netz (DNS-SD über Avahi) konnte nicht gestartet werden.";

// The cause start-up found, reported at every refresh.
class StartUpComposition final : public host::HostComposing {
 public:
  explicit StartUpComposition(std::optional<std::string> cause) : cause_(std::move(cause)) {}
  // Never recomposes: the cause fixed at start-up, or its absence, is what every refresh of the
  // product model sees.
  std::optional<std::string> compose() override { return cause_; }

 private:
  const std::optional<std::string> cause_;
};

// Stands in for every store when none can be opened: each call fails as an unreachable
// keychain does, so the product model reports why the host cannot work.
class UnavailableTrustStoreBackend final : public host::TrustStoreDataBackend {
 public:
  std::expected<std::optional<host::SecretBlob>, host::KeychainStatus> read() override {
    return std::unexpected(host::KeychainStatus::unavailable);
  }
  std::expected<void, host::KeychainStatus> replace(std::span<const std::uint8_t>) override {
    return std::unexpected(host::KeychainStatus::unavailable);
  }
  std::expected<void, host::KeychainStatus> add(std::span<const std::uint8_t>) override {
    return std::unexpected(host::KeychainStatus::unavailable);
  }
};

HostStores unavailableStores() {
  // One backend instance serves all three stores, so every read, replace and add on any of them
  // fails with KeychainStatus::unavailable.
  auto backend = std::make_shared<UnavailableTrustStoreBackend>();
  return HostStores{
      .identity = std::make_shared<host::DeviceIdentityStore>(backend, nullptr),
      .trustedDevices = std::make_shared<host::TrustedDeviceStore>(backend),
      .configuration = std::make_shared<host::HostConfigurationStore>(backend),
  };
}

// What the productive composition adds to the degraded one.
struct ProductiveHost {
  std::shared_ptr<host::HostPairingCore> pairing;
  std::unique_ptr<host::HostDiscoveryPublishing> publisher;
  std::shared_ptr<host::SequentialLiveVideoHost> liveHost;
};

// High nibble first, lowercase digits: the bytes {0x0a, 0xff} give "0aff", and an empty span gives
// an empty string. The result becomes the host ID the publisher announces.
std::string hexadecimal(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

// The network configuration, asking the user to choose when several private addresses are
// active. A failure carries its cause for the tray and sends start-up to the degraded
// composition.
std::expected<host::HostNetworkConfiguration, std::string> networkConfiguration(
    HostStores& stores) {
  platform::linux_::SystemHostAddressDiscovery addresses;
  host::EngineHostCredentialGenerator credentials;
  auto configuration = stores.configuration->loadOrCreate(addresses, credentials, std::nullopt,
                                                          host::HostDate::now());
  // Non-null only when the first load failed with the HostConfigurationStoreError alternative of
  // the failure; a success or any other alternative leaves it null.
  const auto* choice = configuration
                           ? nullptr
                           : std::get_if<host::HostConfigurationStoreError>(&configuration.error());
  // Only the ambiguous-address case asks the person. The second loadOrCreate passes the chosen
  // address where the first passed nullopt.
  if (choice != nullptr &&
      choice->kind == host::HostConfigurationStoreError::Kind::ambiguousAddresses) {
    const auto chosen = ui::chooseNetworkAddress(choice->candidates);
    // A dismissed choice ends here with its own cause, and no second load is tried.
    if (!chosen) return std::unexpected(std::string(kNoNetworkChosen));
    configuration =
        stores.configuration->loadOrCreate(addresses, credentials, *chosen, host::HostDate::now());
  }
  // A failure of either load goes through networkFailureCause: a missing private address gets its
  // own message, and anything else gets the generic configuration message.
  if (!configuration) {
    return std::unexpected(networkFailureCause(configuration.error(), kNoNetworkConfiguration));
  }
  return *configuration;
}

// Each step returns its own cause on failure, and later steps are never reached. The live host is
// built before the identity is loaded because the pairing hooks below refer to it. A live host
// dropped by an early return was never run, since its thread starts only in runMenuBarMode.
std::expected<ProductiveHost, std::string> composeProductiveHost(HostEnvironment& environment,
                                                                 HostStores& stores) {
  auto configuration = networkConfiguration(stores);
  if (!configuration) return std::unexpected(configuration.error());

  auto encoders = std::make_shared<platform::ffmpeg::FfmpegSessionFactory>(
      encoderBackend(environment), *environment.logger);
  // The codec text comes from the encoder factory's preferred codec, passed through liveCodec with
  // the environment and then turned into its text form.
  const auto codec =
      std::string(host::textForm(liveCodec(environment, encoders->preferredLiveCodec())));
  auto provider = makeLiveConfigurationProvider(environment.permissions, stores.trustedDevices,
                                                *configuration, codec, environment.logger);
  auto liveHost = std::make_shared<host::SequentialLiveVideoHost>(
      std::move(provider), environment.gate,
      x11LivePlatform(environment.logger, environment.accessibility, encoders));

  const auto identity = stores.identity->loadOrCreate();
  if (!identity) return std::unexpected(std::string(host::kIdentityFailureMessage));
  // The hooks hold only a weak reference, so the pairing core does not keep the live host alive.
  // Once the host is gone, each hook does nothing.
  std::weak_ptr<host::SequentialLiveVideoHost> weakHost = liveHost;
  // Turns a member-function pointer into a callable with no arguments. For example, onHost(&pause)
  // yields a lambda that calls pause on the host if it still exists.
  const auto onHost = [weakHost](void (host::SequentialLiveVideoHost::*operation)()) {
    return [weakHost, operation] {
      if (auto host = weakHost.lock()) ((*host).*operation)();
    };
  };
  auto pairing = host::EngineHostPairingCore::create(
      *configuration, *identity, stores.trustedDevices, kPairingLifetimeSeconds,
      host::LiveHostPairingHooks{onHost(&host::SequentialLiveVideoHost::disconnectCurrentSession),
                                 onHost(&host::SequentialLiveVideoHost::pause),
                                 onHost(&host::SequentialLiveVideoHost::resume)},
      environment.logger);
  if (!pairing) return std::unexpected(std::string(host::kPairingCoreUnavailableMessage));
  // The published host ID is the hex form of the pairing core's device ID, so pairing has to
  // succeed before the publisher can be created.
  const std::string hostID = hexadecimal((*pairing)->deviceID());
  auto publisher = platform::avahi::AvahiHostDiscoveryPublisher::create(
      hostID, configuration->bindAddress, configuration->port, environment.logger);
  if (!publisher) return std::unexpected(std::string(kPublisherUnavailable));
  return ProductiveHost{*pairing, std::move(*publisher), std::move(liveHost)};
}

}  // namespace

int runMenuBarMode(int argc, char** argv, HostEnvironment& environment) {
  QApplication application(argc, argv);
  // A second instance logs, returns 0 and touches neither stores nor network.
  const auto lock =
      SingleInstanceLock::acquire(SingleInstanceLock::defaultPath(environment.directories));
  if (!lock) {
    environment.logger->info("Tellwind Host läuft bereits");
    return 0;
  }

  auto opened = openHostStores(environment);
  // When opening fails, the stub stores stand in, cause keeps the stores message and no
  // composition is tried.
  HostStores stores = opened ? std::move(*opened) : unavailableStores();
  std::optional<ProductiveHost> productive;
  // Starts as the stores message. It is cleared only when the whole productive composition
  // succeeds; otherwise the composition's own cause replaces it.
  std::optional<std::string> cause = kStoresUnavailable;
  if (opened) {
    auto composed = composeProductiveHost(environment, stores);
    if (composed) {
      productive = std::move(*composed);
      cause.reset();
    } else {
      cause = composed.error();
    }
  }

  // Without a productive host, the model gets an unavailable pairing core, and the watcher below
  // can still call cancelPairing on it.
  std::shared_ptr<host::HostPairingCore> pairing =
      productive ? productive->pairing : std::make_shared<host::UnavailableHostPairingCore>();
  std::shared_ptr<host::SequentialLiveVideoHost> liveHost =
      productive ? productive->liveHost : nullptr;
  std::thread liveThread;
  // The live thread exists only with a productive host; the joinable check at the end relies on
  // this.
  if (liveHost) liveThread = std::thread([liveHost] { liveHost->run(); });

  host::HostProductModel model(
      environment.permissions, stores.identity, pairing, stores.trustedDevices,
      std::make_shared<StartUpComposition>(std::move(cause)), environment.logger);
  // The watcher holds its own shared pointers, so pairing and live host outlive this frame while
  // it waits. If waiting returns false, it exits without acting. The quit is queued so that it
  // runs on the Qt thread.
  std::thread([pairing, liveHost, application = &application] {
    if (!waitForTerminationSignal()) return;
    pairing->cancelPairing();
    if (liveHost) liveHost->stop();
    QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
  }).detach();

  platform::x11::X11HostSystemSettingsOpener settingsOpener;
  (void)ui::runTrayApplication(application, model,
                               productive ? productive->publisher.get() : nullptr, settingsOpener,
                               *environment.logger);
  // The live host is stopped here even if the watcher already stopped it, and its thread is joined
  // before liveHost leaves scope. The tray's result is discarded, so the mode always returns 0.
  if (liveHost) {
    liveHost->stop();
    liveThread.join();
  }
  return 0;
}

}  // namespace tw::app
