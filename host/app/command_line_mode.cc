/*
 * Runs one command-line request and turns it into an exit code. The two status queries answer
 * directly and return before any lifecycle exists. Every other request follows one sequence:
 * create the engine core bridge, inspect and optionally request permissions, start the host
 * lifecycle, run the one chosen action, then stop the lifecycle. runAction picks that action by a
 * fixed precedence: live video host, then the manual probes in table order, then the smoke test,
 * and otherwise a wait for a termination signal.
 */
#include "host/app/command_line_mode.h"

#include <cstdio>
#include <thread>

#include "host/app/host_stores.h"
#include "host/app/live_configuration_file.h"
#include "host/app/live_platform.h"
#include "host/app/probes/manual_probes.h"
#include "host/app/readiness.h"
#include "host/app/termination_signals.h"
#include "host/kit/engine_core_bridge.h"
#include "host/kit/host_lifecycle.h"
#include "host/kit/live/sequential_live_video_host.h"
#include "host/kit/stores/engine_host_credential_generator.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "host/platform/linux/system_host_address_discovery.h"

namespace tw::app {
namespace {

constexpr std::string_view kLifecycleFailed = "Host-Lifecycle ist fehlgeschlagen";

// Flushes after each line so that a reader on a pipe sees every status line as soon as it is
// written.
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
  // Both lines are printed before deciding; the exit code is 0 only when both permissions are
  // granted.
  return report.screenRecording.isGranted() && report.accessibility.isGranted() ? 0 : 1;
}

// The stores are opened only through the openStores callback, and an opening failure becomes its
// error text; the exit code is 0 only for the exact answer "ready".
int readinessStatus(HostEnvironment& environment) {
  const std::string answer = readiness(ReadinessCollaborators{
      .permissions = environment.permissions,
      .openStores = [&environment]() -> std::expected<HostStores, std::string> {
        HostStores stores = makeHostStores();
        if (auto opened = openHostStores(stores, environment); !opened) {
          return std::unexpected(opened.error());
        }
        return stores;
      },
      .addresses = std::make_shared<platform::linux_::SystemHostAddressDiscovery>(),
      .credentials = std::make_shared<host::EngineHostCredentialGenerator>(),
      .logger = environment.logger,
  });
  printStatusLine("readiness=" + answer);
  return answer == "ready" ? 0 : 1;
}

// Returns false only when the configuration file is unusable; otherwise it returns true after
// run() has returned.
bool runHeadlessLiveHost(const std::string& path, HostEnvironment& environment) {
  auto document = readLiveConfigurationFile(path);
  if (!document) {
    environment.logger->error("Live-Video-Konfiguration \"" + path +
                              "\" ist nicht verwendbar: " + document.error());
    return false;
  }
  auto encoders = std::make_shared<platform::ffmpeg::FfmpegSessionFactory>(
      encoderBackend(environment), *environment.logger);
  auto liveHost = std::make_shared<host::SequentialLiveVideoHost>(
      std::move(*document), environment.gate,
      x11LivePlatform(environment.logger, environment.accessibility, encoders));
  // The wait ends with the process: a failed wait only means no signal will stop the host.
  std::thread([liveHost] {
    // The lambda captures the shared_ptr by value, so the host outlives this function for as long
    // as the detached thread needs it.
    if (waitForTerminationSignal()) liveHost->stop();
  }).detach();
  environment.logger->info("Live-Videohost gestartet; wartet auf authentisierten Client");
  // Blocks this thread until the host ends, for example after the signal thread calls stop().
  liveHost->run();
  return true;
}

enum class ActionOutcome { succeeded, failed, signalWaitFailed };

ActionOutcome outcome(bool succeeded) {
  return succeeded ? ActionOutcome::succeeded : ActionOutcome::failed;
}

// The action after the lifecycle started.
ActionOutcome runAction(const CommandLine& commandLine, HostEnvironment& environment) {
  // The live host comes first: when it is given, no probe and no smoke test runs, whatever else
  // the command line holds.
  if (commandLine.has(HostOption::liveVideoConfig)) {
    const auto path = commandLine.value(HostOption::liveVideoConfig);
    if (!path) environment.logger->error("--live-video-config ohne Datei");
    // Short-circuits: without a path the host is never started and the outcome is failed.
    return outcome(path && runHeadlessLiveHost(*path, environment));
  }
  using Probe =
      std::expected<void, ProbeFailure> (*)(const std::filesystem::path&, HostEnvironment&);
  // The array order is the precedence among the probes; the loop returns at the first one present.
  const std::pair<HostOption, Probe> probes[] = {
      {HostOption::windowDiscoveryManual, &runManualWindowProbe},
      {HostOption::singleWindowCaptureManual, &runManualSingleWindowCapture},
      {HostOption::inputInjectionManual, &runManualInputInjection},
  };
  for (const auto& [option, probe] : probes) {
    if (!commandLine.has(option)) continue;
    const auto directory = commandLine.value(option);
    // A probe option without a directory fails here without its own log line.
    if (!directory) return ActionOutcome::failed;
    // The std::string converts implicitly to the std::filesystem::path the probe takes.
    const auto result = probe(*directory, environment);
    if (!result) environment.logger->error("Prüfung fehlgeschlagen: " + result.error().description);
    return outcome(result.has_value());
  }
  // The smoke test adds nothing beyond the lifecycle start before it and the stop that follows in
  // runCommandLineMode.
  if (commandLine.has(HostOption::smokeTest)) return ActionOutcome::succeeded;
  // Only permission requests were asked for: wait for the signal.
  return waitForTerminationSignal() ? ActionOutcome::succeeded : ActionOutcome::signalWaitFailed;
}

}  // namespace

// The status queries are checked first, so either one wins over every other option and never
// creates the bridge or the lifecycle.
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
  // --request-permissions implies both single requests; all requests run before the lifecycle
  // starts, and their results are ignored.
  const bool requestBoth = commandLine.has(HostOption::requestPermissions);
  if (requestBoth || commandLine.has(HostOption::requestScreenRecording)) {
    (void)environment.permissions->request(host::HostPermission::screenRecording);
  }
  if (requestBoth || commandLine.has(HostOption::requestAccessibility)) {
    (void)environment.permissions->request(host::HostPermission::accessibility);
  }
  // A failed start returns before any action runs and without calling stop.
  if (!lifecycle.start()) {
    environment.logger->error(kLifecycleFailed);
    return 1;
  }
  const ActionOutcome action = runAction(commandLine, environment);
  // A failed signal wait returns 1 without stopping the lifecycle.
  if (action == ActionOutcome::signalWaitFailed) {
    environment.logger->error("Signalbehandlung ist fehlgeschlagen");
    return 1;
  }
  // The stop also runs after a failed action, so the lifecycle is shut down before that failure is
  // reported.
  const bool stopped = lifecycle.stop().has_value();
  if (action == ActionOutcome::failed || !stopped) {
    environment.logger->error(kLifecycleFailed);
    return 1;
  }
  return 0;
}

}  // namespace tw::app
