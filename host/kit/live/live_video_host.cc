/*
 * Runs one live session. create reads the codec from the configuration document and builds the
 * transport and the platform services; run then starts the live host and loops over iterate until
 * a step finishes or fails. Each iteration checks the stop flag and the sink's latched failure,
 * then handles one control event, else one input event, else sleeps. A failure ends the window
 * session and is then reported to the tablet as an "error" command. stop, teardown and the loop
 * share sink_ and input_; each copies them out under lock_ and calls collaborators outside the
 * lock.
 */
#include "host/kit/live/live_video_host.h"

#include <string>

#include "host/kit/console_host_logger.h"
#include "host/kit/live/live_event_members.h"
#include "host/kit/live/live_host_transport.h"
#include "host/kit/live/live_json.h"

namespace tw::host {
namespace {

constexpr std::string_view kEndedLine = "Live-Session wurde kontrolliert beendet";

}  // namespace

LiveVideoHost::LiveVideoHost(LiveVideoHostCollaborators collaborators)
    : c_(std::move(collaborators)) {}

LiveVideoHost::~LiveVideoHost() = default;

std::expected<std::unique_ptr<LiveVideoHost>, LiveSessionError> LiveVideoHost::create(
    std::span<const std::uint8_t> configuration, const PermissionGate& gate,
    const LivePlatformServicesMaker& platform) {
  auto document = readLiveDocument(
      std::string_view(reinterpret_cast<const char*>(configuration.data()), configuration.size()));
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return std::unexpected(LiveVideoHostError::invalidConfiguration);
  const std::string* codecText = textMember(*document, "codec");
  // A missing or non-text codec, or a codec name hardwareVideoCodec does not accept, is an invalid
  // configuration.
  if (codecText == nullptr) return std::unexpected(LiveVideoHostError::invalidConfiguration);
  const auto codec = hardwareVideoCodec(*codecText);
  if (!codec) return std::unexpected(LiveVideoHostError::invalidConfiguration);
  // The transport gets the same bytes, so the live host sees the whole document, codec included.
  auto transport = LiveHostTransport::create(configuration);
  if (!transport) return std::unexpected(transport.error());
  // The platform services are made only after the transport exists, so a refused configuration
  // builds none of them.
  LivePlatformServices services = platform(gate);
  return std::make_unique<LiveVideoHost>(LiveVideoHostCollaborators{
      .transport = std::shared_ptr<LiveHostTransporting>(std::move(*transport)),
      .discovery = std::move(services.discovery),
      .capture = std::move(services.capture),
      .encoders = std::move(services.encoders),
      .codec = *codec,
      .inputPermissionGate = gate,
      .inputInjector = std::move(services.inputInjector),
      .resizer = std::move(services.resizer),
      .sessionIDs = std::make_shared<LiveSessionIDRegistry>(),
      .logger = std::make_shared<ConsoleHostLogger>(),
  });
}

std::expected<void, LiveSessionError> LiveVideoHost::run() {
  // A host stopped before run never starts the live host and ends normally.
  if (isStopped()) return {};
  // Nothing is stopped here when the live host does not start; the caller stops the session.
  if (auto started = c_.transport->start(); !started) return std::unexpected(started.error());
  for (;;) {
    Step step = iterate();
    if (step && *step == Flow::next) continue;
    // finished ends run normally; on an error the end line is logged and the host is stopped
    // before returning, so the caller gets it with the live host already stopped.
    if (step) return {};
    c_.logger->error(kEndedLine);
    stop();
    return std::unexpected(step.error());
  }
}

LiveVideoHost::Step LiveVideoHost::iterate() {
  if (isStopped()) {
    stop();
    return Flow::finished;
  }
  std::shared_ptr<LiveEncodedFrameSink> sink;
  {
    std::lock_guard guard(lock_);
    // The sink is copied under lock_, so its latch can be read without holding the lock.
    sink = sink_;
  }
  if (sink) {
    // A failure the sink latched on the encoder's delivery thread is picked up here and reported
    // as "internal".
    if (const auto phase = sink->failure()) {
      logPhase(*phase);
      return endAfterReport("internal");
    }
  }
  auto control = c_.transport->poll();
  if (!control) return std::unexpected(control.error());
  if (*control) return handleControl(**control);
  // Input is polled only when no control event is waiting, and then just one input event per
  // iteration.
  auto input = c_.transport->pollInput();
  if (!input) return std::unexpected(input.error());
  if (*input) return handleInput(**input);
  c_.clock->sleepFor(kIdleSleep);
  return Flow::next;
}

LiveVideoHost::Step LiveVideoHost::handleControl(const LiveDictionary& event) {
  const std::string* type = event.is_object() ? textMember(event, "type") : nullptr;
  if (type == nullptr) return std::unexpected(LiveVideoHostError::transportFailed);
  if (*type == "window_list_request" || *type == "select_window" || *type == "resize") {
    c_.logger->info("Live-Session: Kontrollereignis " + *type);
  }
  if (*type == "window_list_request") return windowList(event);
  if (*type == "select_window") return selectWindow(event);
  if (*type == "resize") return resize(event);
  if (*type == "end_session_requested") return endSessionRequested(event);
  // The end of the tablet's session: stop tears everything down and run returns normally.
  if (*type == "session_ended") {
    stop();
    return Flow::finished;
  }
  if (*type == "attempt_closed") {
    // The live host closed a connection attempt it did not serve; it goes on listening.
    const std::string* reason = textMember(event, "reason");
    if (reason == nullptr) return std::unexpected(LiveVideoHostError::transportFailed);
    c_.logger->error("Live-Session: Verbindungsversuch geschlossen (" + *reason + ")");
  }
  // These events only keep the loop going, unless a stop arrived meanwhile.
  if (*type == "listening" || *type == "connected" || *type == "attempt_closed") {
    if (!isStopped()) return Flow::next;
    stop();
    return Flow::finished;
  }
  // "error" is the bridge's terminal event; anything else is not an event it writes.
  return std::unexpected(LiveVideoHostError::transportFailed);
}

LiveVideoHost::Step LiveVideoHost::endSessionRequested(const LiveDictionary& event) {
  const std::string* sessionID = textMember(event, "session_id");
  bool streaming = false;
  {
    std::lock_guard guard(lock_);
    streaming = sink_ != nullptr;
  }
  // An end of session without an id, or while no window is streaming, is treated as a transport
  // failure.
  if (sessionID == nullptr || !streaming) {
    return std::unexpected(LiveVideoHostError::transportFailed);
  }
  {
    std::lock_guard guard(lock_);
    // The id is recorded before teardown, so input for this session that is still queued is
    // dropped by handleInput.
    endedSessionID_ = *sessionID;
  }
  endActiveSession();
  // A stop that lands during teardown skips the reply.
  if (isStopped()) return Flow::finished;
  auto sent =
      c_.transport->send(LiveDictionary{{"type", "session_ended"}, {"session_id", *sessionID}});
  if (!sent) return std::unexpected(sent.error());
  if (!isStopped()) return Flow::next;
  stop();
  return Flow::finished;
}

LiveVideoHost::Step LiveVideoHost::handleInput(const LiveDictionary& event) {
  std::shared_ptr<InputInjectionService> input;
  {
    std::lock_guard guard(lock_);
    // Input the tablet sent just before it ended its session can still be queued when the
    // end, handled first as control always is, has taken the session down: it is dropped, as
    // the bridge drops input that reaches it after the end.
    const std::string* sessionID = event.is_object() ? textMember(event, "session_id") : nullptr;
    if (sessionID != nullptr && endedSessionID_ && *sessionID == *endedSessionID_) {
      return Flow::next;
    }
    input = input_;
  }
  // Input when no window is selected, or after a failure or an end of session has taken input_, is
  // a transport failure.
  if (!input) return std::unexpected(LiveVideoHostError::transportFailed);
  auto handled = input->handle(event);
  if (handled) return Flow::next;
  c_.logger->error("Live-Session: Input abgelehnt (" +
                   std::string(inputInjectionErrorName(handled.error())) + ")");
  // An accessibility refusal reports "permission_required"; every other input error reports
  // "window_unavailable".
  return endAfterReport(handled.error() == InputInjectionError::accessibilityRequired
                            ? "permission_required"
                            : "window_unavailable");
}

void LiveVideoHost::logPhase(LiveVideoFailurePhase phase) {
  c_.logger->error("Live-Session: phase=" + std::string(rawValue(phase)));
}

LiveVideoHost::Step LiveVideoHost::rejectWithReport(std::string_view line, std::string_view code) {
  c_.logger->error(line);
  return endAfterReport(code);
}

LiveVideoHost::Step LiveVideoHost::endAfterReport(std::string_view code) {
  const bool reported = reportFailure(code);
  // A host stopped before it could report the failure sent nothing and ends normally.
  if (!reported && isStopped()) {
    stop();
    return Flow::finished;
  }
  return std::unexpected(LiveVideoHostError::captureFailed);
}

bool LiveVideoHost::reportFailure(std::string_view code) {
  std::shared_ptr<LiveEncodedFrameSink> sink;
  std::shared_ptr<InputInjectionService> input;
  {
    std::lock_guard guard(lock_);
    sink = sink_;
    // input_ is moved out, so it is released only once; sink_ is only copied and stays set until
    // endActiveSession resets it.
    input = std::move(input_);
  }
  if (sink) sink->close();
  if (input) input->releaseAll();
  (void)c_.capture->endSession();
  if (isStopped()) return false;
  if (!c_.transport->send(LiveDictionary{{"type", "error"}, {"code", std::string(code)}})) {
    return false;
  }
  // The bridge answers by closing the connection and emitting its own terminal "error";
  // waiting for it gives the command time to reach the tablet before the host stops.
  const auto deadline = c_.clock->now() + kReportConfirmationWait;
  // Waits at most 750 ms, polling the control channel every 10 ms, for the bridge's "error" or
  // "session_ended"; any other event read here is dropped.
  while (!isStopped() && c_.clock->now() < deadline) {
    auto event = c_.transport->poll();
    // A failed poll still counts as reported, because the "error" command already went out.
    if (!event) return true;
    if (!*event) {
      c_.clock->sleepFor(kIdleSleep);
      continue;
    }
    const std::string* type = textMember(**event, "type");
    if (type != nullptr && (*type == "error" || *type == "session_ended")) return true;
  }
  return true;
}

void LiveVideoHost::endActiveSession() {
  std::shared_ptr<LiveEncodedFrameSink> sink;
  std::shared_ptr<InputInjectionService> input;
  {
    std::lock_guard guard(lock_);
    sink = sink_;
    input = std::move(input_);
  }
  // Capture and resizer are touched only when something was active, so repeated calls skip them.
  const bool existed = sink || input;
  if (sink) sink->close();
  if (input) input->releaseAll();
  if (existed) {
    (void)c_.capture->endSession();
    if (c_.resizer) {
      // A failed restore is only logged; the end of session goes on.
      if (auto restored = c_.resizer->restore(); !restored) {
        c_.logger->error(
            "Live-Session: Ursprüngliche Fenstergröße konnte nicht wiederhergestellt werden (" +
            std::string(windowResizeErrorName(restored.error())) + ")");
      }
    }
  }
  std::lock_guard guard(lock_);
  // Only the sink this end of session closed; a newer one belongs to a newer selection.
  if (sink_ == sink) sink_.reset();
  // The window descriptors are cleared on every call, even when nothing was active.
  descriptors_.clear();
}

void LiveVideoHost::stop() {
  // exchange lets only the first caller, on whatever thread, run the teardown; later calls return
  // at once.
  if (stopped_.exchange(true)) return;
  endActiveSession();
  // The sink is closed before the live host stops, so encoder results that come later are dropped
  // rather than sent.
  c_.transport->stop();
}

}  // namespace tw::host
