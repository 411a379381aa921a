// The window list, the selection of a window and its set-up, and resize.
#include <algorithm>
#include <cmath>
#include <string>

#include "host/kit/live/live_capture_consumer.h"
#include "host/kit/live/live_event_members.h"
#include "host/kit/live/live_video_host.h"

namespace tw::host {

// The correlation of one accepted select_window event: the request id echoed in window_selected,
// the session id given to the sink and the input service, and a copy of the descriptor from the
// current snapshot.
struct LiveVideoHost::Selection {
  std::string requestID;
  std::string sessionID;
  HostWindowDescriptor window;
};

namespace {

// Truncates toward zero through the int64 cast, so 1280.7 becomes "1280" and -0.5 becomes "0".
std::string wholeNumber(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

std::string sizeText(double width, double height) {
  return wholeNumber(width) + "x" + wholeNumber(height);
}

}  // namespace

// Refused as a transport failure while a stream is active (sink_ set) or without request_id.
// Discovery fills descriptors_, the snapshot that selectWindow later checks ids against. The list
// goes out as id/title pairs. Failures log their phase, then report permission_required for a
// permission phase and internal otherwise; if the session was stopped meanwhile, it ends as
// finished without a report.
LiveVideoHost::Step LiveVideoHost::windowList(const LiveDictionary& event) {
  {
    std::lock_guard guard(lock_);
    if (sink_) return std::unexpected(LiveVideoHostError::transportFailed);
  }
  const std::string* requestID = textMember(event, "request_id");
  if (requestID == nullptr) return std::unexpected(LiveVideoHostError::transportFailed);

  auto fail = [&](LiveVideoFailurePhase phase) -> Step {
    logPhase(phase);
    if (isStopped()) return Flow::finished;
    return endAfterReport(phase == LiveVideoFailurePhase::permission ? "permission_required"
                                                                     : "internal");
  };
  auto windows = c_.discovery->discover();
  if (!windows) {
    // Only screenRecordingRequired counts as a permission failure; every other discovery error is
    // enumeration.
    return fail(windows.error() == WindowDiscoveryError::screenRecordingRequired
                    ? LiveVideoFailurePhase::permission
                    : LiveVideoFailurePhase::enumeration);
  }
  {
    std::lock_guard guard(lock_);
    // Each list replaces the previous snapshot entirely, so a window id from an older list is no
    // longer selectable.
    descriptors_ = *windows;
  }
  // A stop that came during discovery ends the step before anything is sent.
  if (isStopped()) return Flow::finished;
  LiveDictionary list = LiveDictionary::array();
  for (const auto& window : *windows) {
    list.push_back(LiveDictionary{{"id", window.id}, {"title", window.title}});
  }
  auto sent = c_.transport->send(
      LiveDictionary{{"type", "window_list"}, {"request_id", *requestID}, {"windows", list}});
  // A failed send is logged under the enumeration phase and ends through fail.
  if (!sent) return fail(LiveVideoFailurePhase::enumeration);
  return Flow::next;
}

// Every rejection here goes through rejectWithReport with window_unavailable. The checks run in a
// fixed order: no active stream, all three correlation members, an unused session id, the
// negotiated codec, and a window from the current snapshot.
LiveVideoHost::Step LiveVideoHost::selectWindow(const LiveDictionary& event) {
  bool streaming = false;
  {
    std::lock_guard guard(lock_);
    streaming = sink_ != nullptr;
  }
  if (streaming) {
    return rejectWithReport("Live-Session: Fensterauswahl bei aktivem Stream abgelehnt",
                            "window_unavailable");
  }
  const std::string* requestID = textMember(event, "request_id");
  const std::string* windowID = textMember(event, "window_id");
  const std::string* sessionID = textMember(event, "session_id");
  if (requestID == nullptr || windowID == nullptr || sessionID == nullptr) {
    return rejectWithReport(
        "Live-Session: Fensterauswahl mit unvollständiger Korrelation abgelehnt",
        "window_unavailable");
  }
  // Claimed before any other check, so an id stays spent whatever happens next.
  if (!c_.sessionIDs->claim(*sessionID)) {
    return rejectWithReport("Live-Session: Wiederverwendete Session-ID abgelehnt",
                            "window_unavailable");
  }
  const std::string* codec = textMember(event, "codec");
  // A missing codec member is rejected like a mismatching one; the text must equal the configured
  // codec's textForm exactly.
  if (codec == nullptr || *codec != textForm(c_.codec)) {
    return rejectWithReport("Live-Session: Nicht ausgehandelten Codec abgelehnt",
                            "window_unavailable");
  }
  std::optional<HostWindowDescriptor> window;
  {
    std::lock_guard guard(lock_);
    // The descriptor is copied out under the lock, so a later window_list that replaces
    // descriptors_ does not affect the selection.
    const auto found = std::find_if(descriptors_.begin(), descriptors_.end(),
                                    [&](const auto& d) { return d.id == *windowID; });
    if (found != descriptors_.end()) window = *found;
  }
  if (!window) {
    return rejectWithReport(
        "Live-Session: Nicht im aktuellen Snapshot enthaltenes Fenster abgelehnt",
        "window_unavailable");
  }
  return setUp(Selection{*requestID, *sessionID, std::move(*window)});
}

// Installs sink_ and input_ first, under the lock and only if not stopped; from then on windowList
// and selectWindow refuse. Setup then follows a fixed order: build the encoder, obtain the capture
// target, prepare the resizer, send window_selected, and start capture. Stop checks between the
// steps end quietly as finished.
LiveVideoHost::Step LiveVideoHost::setUp(const Selection& selection) {
  auto sink = std::make_shared<LiveEncodedFrameSink>(c_.transport, selection.sessionID, c_.logger);
  std::shared_ptr<InputInjectionService> input;
  // An input service exists only when a permission gate was configured; without one, the target
  // comes from discovery alone.
  if (c_.inputPermissionGate) {
    input = std::make_shared<InputInjectionService>(*c_.inputPermissionGate, c_.discovery,
                                                    c_.inputInjector, selection.window.id,
                                                    selection.sessionID);
  }
  {
    std::lock_guard guard(lock_);
    // A stop that came first has ended the session already; nothing may start after it.
    if (isStopped()) return Flow::finished;
    sink_ = sink;
    input_ = input;
  }
  const HardwareVideoEncoderConfiguration configurationTemplate{
      .codec = c_.codec,
      .width = 2,
      .height = 2,
      .framesPerSecond = kFramesPerSecond,
      .averageBitRate = kAverageBitRate,
      .keyFrameInterval = kKeyFrameInterval,
  };
  std::shared_ptr<WindowCaptureConsuming> encoder = c_.encoders->makeEncoderConsumer(
      configurationTemplate, [sink](const EncodedVideoResult& result) { sink->receive(result); });

  // Closes the sink and ends the encoder as stopped before reporting. If a stop arrived meanwhile,
  // it also ends the capture session and finishes without a report; otherwise it reports
  // permission_required for a permission phase and window_unavailable for anything else.
  auto setupFailed = [&](LiveVideoFailurePhase phase) -> Step {
    logPhase(phase);
    sink->close();
    encoder->captureEnded(WindowCaptureEndReason::stopped);
    if (isStopped()) {
      (void)c_.capture->endSession();
      return Flow::finished;
    }
    return endAfterReport(phase == LiveVideoFailurePhase::permission ? "permission_required"
                                                                     : "window_unavailable");
  };

  CaptureWindowReferenceRef target;
  if (input) {
    // With input, activating the target also yields the capture reference. An accessibility error
    // maps to the permission phase; other errors map to windowUnavailable.
    auto activated = input->activateTarget();
    if (!activated) {
      return setupFailed(activated.error() == InputInjectionError::accessibilityRequired
                             ? LiveVideoFailurePhase::permission
                             : LiveVideoFailurePhase::windowUnavailable);
    }
    target = std::move(*activated);
  } else {
    auto resolved = c_.discovery->resolve(selection.window.id);
    if (!resolved) return setupFailed(LiveVideoFailurePhase::windowUnavailable);
    target = std::move(*resolved);
  }
  if (isStopped()) return Flow::finished;
  // The resizer, when present, is prepared with the resolved target before window_selected goes
  // out.
  if (c_.resizer) c_.resizer->prepare(selection.window.id, *target);
  if (isStopped()) return Flow::finished;

  auto selected = c_.transport->send(LiveDictionary{
      {"type", "window_selected"},
      {"request_id", selection.requestID},
      {"session_id", selection.sessionID},
      {"window", LiveDictionary{{"id", selection.window.id}, {"title", selection.window.title}}},
  });
  // A failed send of window_selected is logged as encodeTransport.
  if (!selected) return setupFailed(LiveVideoFailurePhase::encodeTransport);

  auto started = c_.capture->start(selection.window.id,
                                   std::make_shared<LiveCaptureConsumer>(encoder, sink, c_.logger));
  if (!started) {
    return setupFailed(started.error() == WindowCaptureError::screenRecordingRequired
                           ? LiveVideoFailurePhase::permission
                           : LiveVideoFailurePhase::capture);
  }
  // A stop that landed while capture was starting finds the capture already running, so it is
  // ended here.
  if (isStopped()) {
    (void)c_.capture->endSession();
    return Flow::finished;
  }
  return Flow::next;
}

// Without an active stream, positive width and height members, or a resizer, the event is treated
// as a transport failure rather than reported. A resize failure is reported as permission_required
// (accessibility) or window_unavailable. A failure to update the capture resolution is reported as
// window_unavailable.
LiveVideoHost::Step LiveVideoHost::resize(const LiveDictionary& event) {
  bool streaming = false;
  {
    std::lock_guard guard(lock_);
    streaming = sink_ != nullptr;
  }
  const auto width = positiveIntegerMember(event, "width");
  const auto height = positiveIntegerMember(event, "height");
  if (!streaming || !width || !height || !c_.resizer) {
    return std::unexpected(LiveVideoHostError::transportFailed);
  }
  auto resized = c_.resizer->resize(*width, *height);
  if (!resized) {
    logPhase(LiveVideoFailurePhase::resize);
    return endAfterReport(resized.error() == WindowResizeError::accessibilityRequired
                              ? "permission_required"
                              : "window_unavailable");
  }
  auto updated =
      c_.capture->updateResolution(static_cast<std::int32_t>(resized->captureSize.width),
                                   static_cast<std::int32_t>(resized->captureSize.height));
  if (!updated) {
    logPhase(LiveVideoFailurePhase::capture);
    return endAfterReport("window_unavailable");
  }
  const auto& target = resized->targetSize;
  const auto& applied = resized->appliedSize;
  const std::string client = std::to_string(*width) + "x" + std::to_string(*height);
  // A gap of at least one point in either dimension means the app limited the size; for example,
  // target 1280x800 with 1200x800 applied logs the limited message.
  if (std::abs(applied.width - target.width) >= 1 ||
      std::abs(applied.height - target.height) >= 1) {
    c_.logger->info("Live-Session: Fenstergröße durch App begrenzt: Client " + client + ", Ziel " +
                    sizeText(target.width, target.height) + ", angewendet " +
                    sizeText(applied.width, applied.height));
  } else {
    c_.logger->info("Live-Session: Fenstergröße Client " + client + ", Ziel " +
                    sizeText(target.width, target.height) + " angewendet");
  }
  return Flow::next;
}

}  // namespace tw::host
