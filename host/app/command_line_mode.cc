#include "host/app/command_line_mode.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/app/host_stores.h"
#include "host/app/live_platform.h"
#include "host/app/probes/manual_probes.h"
#include "host/app/termination_signals.h"
#include "host/kit/engine_core_bridge.h"
#include "host/kit/host_lifecycle.h"
#include "host/kit/live/sequential_live_video_host.h"
#include "host/kit/pairing/engine_host_pairing_core.h"
#include "host/kit/product/host_product_status.h"
#include "host/kit/stores/engine_host_credential_generator.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "host/platform/linux/system_host_address_discovery.h"

namespace tw::app {
namespace {

constexpr std::string_view kLifecycleFailed = "Host-Lifecycle ist fehlgeschlagen";
constexpr std::uint32_t kPairingLifetimeSeconds = 300;

void printStatusLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int permissionStatus(HostEnvironment& environment) {
  const auto report = environment.permissions->inspect();
  const auto word = [](const host::HostPermissionState& state) {
    return state.isGranted() ? "granted" : "not_granted";
  };
  printStatusLine(std::string("screen_recording=") + word(report.screenRecording));
  printStatusLine(std::string("accessibility=") + word(report.accessibility));
  return report.screenRecording.isGranted() && report.accessibility.isGranted() ? 0 : 1;
}

// Everything start-up would need, in its order; the first failure decides and its cause is
// logged as one error line.
std::expected<void, ReadinessFailure> checkReadiness(HostEnvironment& environment) {
  const auto fail = [&](ReadinessFailure failure, const std::string& cause) {
    environment.logger->error(cause);
    return std::unexpected(std::move(failure));
  };
  HostStores stores = makeHostStores();
  if (auto opened = openHostStores(stores, environment); !opened) {
    return fail(host::TrustedDeviceStoreError::keychainFailure(0), opened.error());
  }
  platform::linux_::SystemHostAddressDiscovery addresses;
  host::EngineHostCredentialGenerator credentials;
  auto configuration = stores.configuration->loadOrCreate(addresses, credentials, std::nullopt,
                                                          host::HostDate::now());
  if (!configuration) {
    if (const auto* store = std::get_if<host::TrustedDeviceStoreError>(&configuration.error())) {
      return fail(*store, describeFailure(*stores.configurationBackend, *store));
    }
    const auto& error = std::get<host::HostConfigurationStoreError>(configuration.error());
    return fail(error, describeFailure(error));
  }
  // The live host reads the trusted devices for every session: a list it cannot read
  // refuses every tablet, so the host is not ready.
  if (auto devices = stores.trustedDevices->list(); !devices) {
    return fail(devices.error(), describeFailure(*stores.trustedDevicesBackend, devices.error()));
  }
  const auto identity = stores.identity->loadOrCreate();
  if (!identity) {
    return fail(identity.error(), describeFailure(*stores.identityBackend, identity.error()));
  }
  auto pairing = host::EngineHostPairingCore::create(
      *configuration, *identity, stores.trustedDevices, kPairingLifetimeSeconds,
      host::LiveHostPairingHooks{[] {}, [] {}, [] {}}, environment.logger);
  if (!pairing) return fail(pairing.error(), host::kPairingCoreUnavailableMessage);
  return {};
}

int readinessStatus(HostEnvironment& environment) {
  const auto report = environment.permissions->inspect();
  if (!report.screenRecording.isGranted() || !report.accessibility.isGranted()) {
    printStatusLine("readiness=permissions_required");
    return 1;
  }
  const auto ready = checkReadiness(environment);
  if (!ready) {
    printStatusLine("readiness=" + std::string(readinessFailureCode(ready.error())));
    return 1;
  }
  printStatusLine("readiness=ready");
  return 0;
}

// The whole configuration document, when the file's size is known and at most the limit.
std::optional<std::vector<std::uint8_t>> readConfigurationFile(const std::string& path) {
  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode) ||
      static_cast<std::uint64_t>(attributes.st_size) >
          host::SequentialLiveVideoHost::kMaxConfigurationBytes) {
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> document((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
  if (file.bad() || document.size() > host::SequentialLiveVideoHost::kMaxConfigurationBytes) {
    return std::nullopt;
  }
  return document;
}

bool runHeadlessLiveHost(const std::string& path, HostEnvironment& environment) {
  auto document = readConfigurationFile(path);
  if (!document) return false;
  auto encoders = std::make_shared<platform::ffmpeg::FfmpegSessionFactory>(
      encoderBackend(environment), *environment.logger);
  auto liveHost = std::make_shared<host::SequentialLiveVideoHost>(
      std::move(*document), environment.gate,
      x11LivePlatform(environment.logger, environment.accessibility, encoders));
  // The wait ends with the process: a failed wait only means no signal will stop the host.
  std::thread([liveHost] {
    if (waitForTerminationSignal()) liveHost->stop();
  }).detach();
  environment.logger->info("Live-Videohost gestartet; wartet auf authentisierten Client");
  liveHost->run();
  return true;
}

enum class ActionOutcome { succeeded, failed, signalWaitFailed };

ActionOutcome outcome(bool succeeded) {
  return succeeded ? ActionOutcome::succeeded : ActionOutcome::failed;
}

// The action after the lifecycle started.
ActionOutcome runAction(const CommandLine& commandLine, HostEnvironment& environment) {
  if (commandLine.has(HostOption::liveVideoConfig)) {
    const auto path = commandLine.value(HostOption::liveVideoConfig);
    return outcome(path && runHeadlessLiveHost(*path, environment));
  }
  using Probe =
      std::expected<void, ProbeFailure> (*)(const std::filesystem::path&, HostEnvironment&);
  const std::pair<HostOption, Probe> probes[] = {
      {HostOption::windowDiscoveryManual, &runManualWindowProbe},
      {HostOption::singleWindowCaptureManual, &runManualSingleWindowCapture},
      {HostOption::inputInjectionManual, &runManualInputInjection},
  };
  for (const auto& [option, probe] : probes) {
    if (!commandLine.has(option)) continue;
    const auto directory = commandLine.value(option);
    if (!directory) return ActionOutcome::failed;
    const auto result = probe(*directory, environment);
    if (!result) environment.logger->error("Prüfung fehlgeschlagen: " + result.error().description);
    return outcome(result.has_value());
  }
  if (commandLine.has(HostOption::smokeTest)) return ActionOutcome::succeeded;
  // Only permission requests were asked for: wait for the signal.
  return waitForTerminationSignal() ? ActionOutcome::succeeded : ActionOutcome::signalWaitFailed;
}

}  // namespace

int runCommandLineMode(const CommandLine& commandLine, HostEnvironment& environment) {
  if (commandLine.has(HostOption::permissionStatus)) return permissionStatus(environment);
  if (commandLine.has(HostOption::readinessStatus)) return readinessStatus(environment);

  auto bridge = host::EngineCoreBridge::create();
  if (!bridge) {
    environment.logger->error(kLifecycleFailed);
    return 1;
  }
  host::HostLifecycle lifecycle(*bridge, environment.logger);
  (void)environment.permissions->inspect();
  const bool requestBoth = commandLine.has(HostOption::requestPermissions);
  if (requestBoth || commandLine.has(HostOption::requestScreenRecording)) {
    (void)environment.permissions->request(host::HostPermission::screenRecording);
  }
  if (requestBoth || commandLine.has(HostOption::requestAccessibility)) {
    (void)environment.permissions->request(host::HostPermission::accessibility);
  }
  if (!lifecycle.start()) {
    environment.logger->error(kLifecycleFailed);
    return 1;
  }
  const ActionOutcome action = runAction(commandLine, environment);
  if (action == ActionOutcome::signalWaitFailed) {
    environment.logger->error("Signalbehandlung ist fehlgeschlagen");
    return 1;
  }
  const bool stopped = lifecycle.stop().has_value();
  if (action == ActionOutcome::failed || !stopped) {
    environment.logger->error(kLifecycleFailed);
    return 1;
  }
  return 0;
}

}  // namespace tw::app
