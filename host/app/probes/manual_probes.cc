/*
 * Operator-guided probes against the real X11 display. Each one builds its own discovery service
 * and, where needed, its own core runtime. It writes a file such as windows.tsv or stage.txt, then
 * polls the directory for the person's reply files. Each probe runs in a strict order of stages,
 * stops at the first failure and returns it as a ProbeFailure. It writes result.txt or
 * host-result.txt only at the end.
 */
#include "host/app/probes/manual_probes.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/app/probes/manual_capture_consumer.h"
#include "host/kit/capture/single_window_capture_service.h"
#include "host/kit/capture/window_discovery_service.h"
#include "host/kit/engine_core_bridge.h"
#include "host/kit/input/input_injection_service.h"
#include "host/platform/x11/capture/x11_capture_stream.h"
#include "host/platform/x11/capture/x11_window_binder.h"
#include "host/platform/x11/capture/x11_window_source.h"
#include "host/platform/x11/input/x11_input_injector.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kInputTargetTitle = "TellwindInputTarget — Tellwind Input Target";
constexpr std::string_view kProbeSessionID = "00000000000000000000000000000001";

// Gives no first field; the text names the failing service with the error's numeric value, e.g.
// "Fensterliste (Fehler 3)".
template <class Error>
ProbeFailure serviceFailure(std::string_view what, Error error) {
  return ProbeFailure{std::nullopt, std::string(what) + " (Fehler " +
                                        std::to_string(static_cast<int>(error)) + ")"};
}

ProbeFailure writeFailure(const std::string& reason) {
  return ProbeFailure{std::nullopt, "Datei nicht geschrieben: " + reason};
}

std::shared_ptr<host::WindowDiscoveryService> makeDiscovery(HostEnvironment& environment) {
  return std::make_shared<host::WindowDiscoveryService>(
      environment.gate, std::make_shared<platform::x11::X11WindowSource>(),
      static_cast<std::int32_t>(::getpid()),
      std::make_shared<platform::x11::X11WindowBinder>(environment.accessibility));
}

// The probe's own core runtime, stopped on every way out.
class ProbeBridge {
 public:
  // Both creation and start must succeed. A start failure returns here, and the bridge is then
  // released without a ProbeBridge, so stop is not called for it.
  static std::expected<ProbeBridge, ProbeFailure> start() {
    auto bridge = host::EngineCoreBridge::create();
    if (!bridge) return std::unexpected(serviceFailure("Kern-Laufzeit", bridge.error()));
    auto started = (*bridge)->start();
    if (!started) return std::unexpected(serviceFailure("Kern-Laufzeit", started.error()));
    return ProbeBridge(std::move(*bridge));
  }
  ProbeBridge(ProbeBridge&&) = default;
  // A moved-from instance holds null and skips stop; the result of stop is ignored.
  ~ProbeBridge() {
    if (bridge_) (void)bridge_->stop();
  }
  host::EngineCoreBridge& operator*() { return *bridge_; }

 private:
  explicit ProbeBridge(std::shared_ptr<host::EngineCoreBridge> bridge)
      : bridge_(std::move(bridge)) {}
  std::shared_ptr<host::EngineCoreBridge> bridge_;
};

std::expected<void, ProbeFailure> write(const fs::path& path, std::string_view line) {
  auto written = writeFileAtomically(path, std::string(line) + "\n");
  if (!written) return std::unexpected(writeFailure(written.error()));
  return {};
}

std::expected<void, ProbeFailure> waitFor(const fs::path& path, const ProbeSleep& sleep) {
  auto found = waitForFile(path, kFileWaitAttempts, sleep);
  if (!found) return std::unexpected(probeFailure(found.error()));
  return {};
}

// Waits until the consumer saved the picture: checked at once, then up to 150 more times.
std::expected<void, ProbeFailure> waitForPicture(ManualCaptureConsumer& consumer,
                                                 const std::string& name, const ProbeSleep& sleep) {
  // Checks before each sleep, so the picture may already be there with no wait. The attempt
  // counter reaches kPictureWaitAttempts only after that many sleeps.
  for (int attempt = 0; !consumer.hasCompleted(name); ++attempt) {
    if (attempt == kPictureWaitAttempts) {
      return std::unexpected(probeFailure(ManualWindowProbeError::captureFailed));
    }
    sleep(kProbePollInterval);
  }
  return {};
}

}  // namespace

// Lists windows into windows.tsv and waits for the person's selection. It then resolves the chosen
// window, which the person should have closed by then. A refusal with windowUnavailable is the
// success case, and any other resolve error is a service failure.
std::expected<void, ProbeFailure> runManualWindowProbe(const fs::path& directory,
                                                       HostEnvironment& environment) {
  const ProbeSleep sleep = monotonicSleep();
  auto discovery = makeDiscovery(environment);
  auto bridge = ProbeBridge::start();
  if (!bridge) return std::unexpected(bridge.error());
  auto refreshed = discovery->refresh(**bridge);
  if (!refreshed) return std::unexpected(serviceFailure("Fensterliste", refreshed.error()));
  auto windows = (**bridge).windows();
  if (!windows)
    return std::unexpected(serviceFailure("Fensterliste der Kern-Laufzeit", windows.error()));
  auto table = writeFileAtomically(directory / "windows.tsv", windowsTable(*windows));
  if (!table) return std::unexpected(writeFailure(table.error()));

  std::optional<std::size_t> index;
  // Unlike waitFor, each attempt reads the file, and missing, unreadable or out-of-range content
  // is retried until the attempts run out.
  for (int attempt = 0; attempt < kFileWaitAttempts && !index; ++attempt) {
    if (const auto text = readWholeFile(directory / "selection.txt")) {
      index = selectionIndex(*text, windows->size());
    }
    if (!index) sleep(kProbePollInterval);
  }
  if (!index) return std::unexpected(probeFailure(ManualWindowProbeError::timeout));

  const auto resolved = discovery->resolve((*windows)[*index].id);
  if (!resolved && resolved.error() == host::WindowDiscoveryError::windowUnavailable) {
    return write(directory / "result.txt", "ERFOLG: verschwundenes Fenster kontrolliert abgelehnt");
  }
  if (!resolved) return std::unexpected(serviceFailure("Fensterauflösung", resolved.error()));
  // The result file is written before the failure is returned, so the person sees the outcome even
  // though the probe fails.
  auto written = write(directory / "result.txt", "FEHLER: Fenster weiterhin verfügbar");
  if (!written) return written;
  return std::unexpected(probeFailure(ManualWindowProbeError::windowStillAvailable));
}

std::expected<void, ProbeFailure> runManualSingleWindowCapture(const fs::path& directory,
                                                               HostEnvironment& environment) {
  const ProbeSleep sleep = monotonicSleep();
  auto discovery = makeDiscovery(environment);
  auto bridge = ProbeBridge::start();
  if (!bridge) return std::unexpected(bridge.error());
  auto windows = discovery->refresh(**bridge);
  if (!windows) return std::unexpected(serviceFailure("Fensterliste", windows.error()));
  auto table = writeFileAtomically(directory / "windows.tsv", windowsTable(*windows));
  if (!table) return std::unexpected(writeFailure(table.error()));

  // Here the selection is read once after the file appears, and invalid content fails at once with
  // invalidArguments.
  if (auto found = waitFor(directory / "selection.txt", sleep); !found) return found;
  const auto text = readWholeFile(directory / "selection.txt");
  if (!text) return std::unexpected(ProbeFailure{std::nullopt, "selection.txt nicht lesbar"});
  const auto index = selectionIndex(*text, windows->size());
  if (!index) return std::unexpected(probeFailure(ManualWindowProbeError::invalidArguments));
  const std::string descriptorID = (*windows)[*index].id;

  auto consumer = std::make_shared<ManualCaptureConsumer>(directory);
  auto capture = host::SingleWindowCaptureService::create(
      environment.gate, discovery, std::make_shared<platform::x11::X11CaptureStreamFactory>());
  if (auto started = capture->start(descriptorID, consumer); !started) {
    return std::unexpected(serviceFailure("Aufnahmestart", started.error()));
  }

  // Visible, then covered.
  if (auto saved = waitForPicture(*consumer, "capture-visible.png", sleep); !saved) return saved;
  if (auto written = write(directory / "stage.txt", "VISIBLE_CAPTURED"); !written) return written;
  if (auto found = waitFor(directory / "occluded.txt", sleep); !found) return found;
  // Switched only after the visible picture is saved. Frames in between are logged, but none is
  // saved until a complete frame arrives under the new name.
  consumer->setTargetName("capture-occluded.png");
  if (auto saved = waitForPicture(*consumer, "capture-occluded.png", sleep); !saved) return saved;
  if (auto written = write(directory / "stage.txt", "OCCLUDED_CAPTURED"); !written) return written;

  // Minimised, unless the person skips it.
  std::error_code error;
  // The error_code overload keeps a failed check from throwing; such a check returns false, so the
  // minimised stage is then run.
  if (!fs::exists(directory / "skip-minimized.txt", error)) {
    if (auto found = waitFor(directory / "minimized.txt", sleep); !found) return found;
    // Frames counted from this point are summarised after 2 seconds. For example, 100 frames
    // before and 130 after give the status counts of frames 100 to 129.
    const auto noted = consumer->frameCount();
    sleep(milliseconds(2000));
    auto observation = writeFileAtomically(directory / "minimized-observation.txt",
                                           consumer->statusSummary(noted) + "\n");
    if (!observation) return std::unexpected(writeFailure(observation.error()));
    if (auto written = write(directory / "stage.txt", "MINIMIZED_OBSERVED"); !written)
      return written;
    if (auto found = waitFor(directory / "restored.txt", sleep); !found) return found;
    sleep(milliseconds(1000));
  }

  // Stopping really stops the frames.
  const auto noted = consumer->frameCount();
  // Stops only a running capture, then waits 500 ms. Any frame counted in that time fails the
  // probe.
  if (capture->isCapturing()) {
    if (auto stopped = capture->stop(); !stopped) {
      return std::unexpected(serviceFailure("Aufnahmestopp", stopped.error()));
    }
  }
  sleep(milliseconds(500));
  if (consumer->frameCount() != noted) {
    return std::unexpected(probeFailure(ManualWindowProbeError::captureFailed));
  }
  if (auto written = write(directory / "stage.txt", "CAPTURE_STOPPED"); !written) return written;

  // A closed window cannot be captured.
  if (auto found = waitFor(directory / "closed.txt", sleep); !found) return found;
  // Capture must refuse the closed window with windowUnavailable. If it starts anyway, it is
  // stopped before the failure is returned.
  const auto again = capture->start(descriptorID, consumer);
  if (!again && again.error() == host::WindowCaptureError::windowUnavailable) {
    return write(directory / "result.txt",
                 "ERFOLG: Einzelfensterbilder, Stop-Gate und geschlossenes Fenster geprüft");
  }
  if (!again) return std::unexpected(serviceFailure("Aufnahmestart", again.error()));
  (void)capture->stop();
  return std::unexpected(probeFailure(ManualWindowProbeError::windowStillAvailable));
}

std::expected<void, ProbeFailure> runManualInputInjection(const fs::path& directory,
                                                          HostEnvironment& environment) {
  auto discovery = makeDiscovery(environment);
  const auto windows = discovery->discover();
  if (!windows) return std::unexpected(serviceFailure("Fensterliste", windows.error()));
  // Exact title match; the first such window is used.
  const auto target = std::find_if(windows->begin(), windows->end(), [](const auto& window) {
    return window.title == kInputTargetTitle;
  });
  if (target == windows->end()) {
    return std::unexpected(probeFailure(ManualWindowProbeError::windowStillAvailable));
  }
  host::InputInjectionService input(
      environment.gate, discovery,
      std::make_shared<platform::x11::X11InputInjector>(environment.logger), target->id,
      std::string(kProbeSessionID));
  // A press with sequence "1" and then a release with "2", both as strings, form one primary
  // click. The first event the service rejects ends the probe.
  for (const auto& [sequence, state] : {std::pair{"1", "pressed"}, std::pair{"2", "released"}}) {
    const nlohmann::json event = {
        {"type", "pointer_input"},
        {"session_id", kProbeSessionID},
        {"sequence", sequence},
        {"x", 32768},
        {"y", 32768},
        {"button", "primary"},
        {"button_state", state},
    };
    if (auto handled = input.handle(event); !handled) {
      return std::unexpected(serviceFailure("Eingabe", handled.error()));
    }
  }
  // Written only after both events were handled.
  return write(directory / "host-result.txt", "PRIMARY_CLICK_SENT");
}

}  // namespace tw::app
