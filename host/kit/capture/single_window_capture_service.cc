/*
 * Drives one window capture at a time. start moves through phases: reserve a generation in
 * starting_, resolve the window, make the stream and its forwarder, promote to active_, check
 * permission, start the stream, mark it started, and only then allow delivery. Each phase after an
 * unlocked call re-checks the generation, so a stop that slipped in is noticed. Stream events pass
 * through the forwarder's worker to receive, which numbers frames, or to receiveEnd. stop and
 * endSession share finish.
 */
#include "host/kit/capture/single_window_capture_service.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace tw::host {
namespace {

// Caps the generation counter and saturates the presentation-time floor in receive.
constexpr std::uint64_t kLastGeneration = std::numeric_limits<std::uint64_t>::max();

// Inclusive: 1 and 8192 pass, 0 and 8193 do not.
bool inCaptureRange(std::int32_t value) { return value >= 1 && value <= kMaxCaptureDimension; }

}  // namespace

std::shared_ptr<SingleWindowCaptureService> SingleWindowCaptureService::create(
    PermissionGate permissionGate, std::shared_ptr<LiveWindowDiscovering> discovery,
    std::shared_ptr<WindowCaptureStreamCreating> streamFactory) {
  // The constructor is private; create makes sure the object is owned by a shared_ptr, which
  // weak_from_this in start needs.
  return std::shared_ptr<SingleWindowCaptureService>(new SingleWindowCaptureService(
      std::move(permissionGate), std::move(discovery), std::move(streamFactory)));
}

SingleWindowCaptureService::SingleWindowCaptureService(
    PermissionGate permissionGate, std::shared_ptr<LiveWindowDiscovering> discovery,
    std::shared_ptr<WindowCaptureStreamCreating> streamFactory)
    : permissionGate_(std::move(permissionGate)),
      discovery_(std::move(discovery)),
      streamFactory_(std::move(streamFactory)) {}

SingleWindowCaptureService::~SingleWindowCaptureService() {
  // Taken out under the lock but stopped outside it; no captureEnded is sent, and a pending start
  // is left untold.
  std::optional<ActiveCapture> active;
  {
    std::lock_guard lock(mutex_);
    active = std::move(active_);
    active_.reset();
  }
  if (!active) return;
  (void)active->stream->stop();
  active->eventForwarder->terminate();
  active->eventForwarder->waitForWorker();
}

// The generation check keeps a late cleanup from clearing a newer start.
void SingleWindowCaptureService::clearStarting(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (starting_ && starting_->generation == generation) starting_.reset();
}

void SingleWindowCaptureService::clearActive(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (active_ && active_->generation == generation) active_.reset();
}

std::expected<void, WindowCaptureError> SingleWindowCaptureService::start(
    std::string_view descriptorID, std::shared_ptr<WindowCaptureConsuming> consumer) {
  std::uint64_t g = 0;
  {
    std::lock_guard lock(mutex_);
    if (active_ || starting_) return std::unexpected(WindowCaptureError::alreadyCapturing);
    // The counter saturates rather than wrapping around and reusing generations.
    if (nextGeneration_ == kLastGeneration) {
      return std::unexpected(WindowCaptureError::streamStartFailed);
    }
    // Pre-increment, so the first generation is 1.
    g = ++nextGeneration_;
    starting_ = Starting{g, consumer};
  }

  // Runs without the lock, so a concurrent stop can clear starting_ meanwhile.
  auto window = discovery_->resolve(descriptorID);
  if (!window) {
    clearStarting(g);
    // Only a screen-recording error keeps its meaning; every other discovery error becomes
    // windowUnavailable.
    return std::unexpected(window.error() == WindowDiscoveryError::screenRecordingRequired
                               ? WindowCaptureError::screenRecordingRequired
                               : WindowCaptureError::windowUnavailable);
  }
  {
    std::lock_guard lock(mutex_);
    // A stop or end of session cleared the start while the window was resolved.
    if (!starting_ || starting_->generation != g) {
      // starting_ is not cleared here: finish already cleared it and told the consumer.
      return std::unexpected(WindowCaptureError::streamStartFailed);
    }
  }

  // The handler holds the service weakly. Events arriving after the service is gone are discarded
  // instead of keeping it alive.
  std::weak_ptr<SingleWindowCaptureService> weak = weak_from_this();
  auto forwarder =
      std::make_shared<OrderedCaptureEventForwarder>([weak, g](CaptureStreamEvent event) {
        // g lets receive ignore events from an earlier capture.
        if (auto service = weak.lock()) service->receive(std::move(event), g);
      });
  // The stream holds the forwarder weakly, so events stop going anywhere once the last owner
  // releases the forwarder.
  std::weak_ptr<OrderedCaptureEventForwarder> weakForwarder = forwarder;
  // Frames that arrive before the capture is marked started are dropped at once, on the
  // platform's thread, so that none of them can reach the consumer later from the queue.
  auto accepting = std::make_shared<std::atomic<bool>>(false);
  auto stream =
      streamFactory_->makeStream(*window, [weakForwarder, accepting](CaptureStreamEvent event) {
        // Only frames are filtered; an unexpected end passes through before acceptance, so
        // receiveEnd can mark endedDuringStart.
        if (event.kind == CaptureStreamEvent::Kind::frame && !accepting->load()) return;
        if (auto f = weakForwarder.lock()) f->forward(std::move(event));
      });
  auto endForwarder = [&] {
    forwarder->terminate();
    forwarder->waitForWorker();
  };
  // Covers both a factory error and a null stream; either is reported as windowUnavailable.
  if (!stream || !*stream) {
    clearStarting(g);
    endForwarder();
    return std::unexpected(WindowCaptureError::windowUnavailable);
  }
  bool superseded = false;
  {
    std::lock_guard lock(mutex_);
    // Making the stream ran outside the lock: a stop may have ended the start meanwhile,
    // and its consumer has then been told already.
    if (!starting_ || starting_->generation != g) {
      superseded = true;
    } else {
      ActiveCapture capture;
      capture.generation = g;
      capture.descriptorID = std::string(descriptorID);
      capture.stream = *stream;
      capture.eventForwarder = forwarder;
      capture.consumer = std::move(consumer);
      // From here on finish treats the capture as active and may stop the stream even before start
      // is called on it.
      active_ = std::move(capture);
      starting_.reset();
    }
  }
  if (superseded) {
    endForwarder();
    return std::unexpected(WindowCaptureError::streamStartFailed);
  }

  if (!permissionGate_.screenRecording().isGranted()) {
    // Harmless if a stop already took active_, because the generation no longer matches.
    clearActive(g);
    endForwarder();
    return std::unexpected(WindowCaptureError::screenRecordingRequired);
  }

  if (!(*stream)->start()) {
    clearActive(g);
    (void)(*stream)->stop();
    endForwarder();
    return std::unexpected(WindowCaptureError::streamStartFailed);
  }

  // Under the forwarder's lock an end reported by the stream cannot slip in between the
  // check and marking the capture started.
  const bool won = forwarder->checkLocked([&](bool terminated) {
    // terminated means the stream reported an unexpected end or finish terminated the forwarder.
    // Locks are taken in the order forwarder, then mutex_; no method here takes them the other way
    // round.
    if (terminated) return false;
    std::lock_guard lock(mutex_);
    // endedDuringStart is set by receiveEnd when an end arrived before started.
    if (!active_ || active_->generation != g || active_->endedDuringStart) return false;
    active_->started = true;
    accepting->store(true);
    return true;
  });
  // When finish took the capture, it has told the consumer. When the stream ended during start,
  // only this error reports it.
  if (!won) {
    clearActive(g);
    (void)(*stream)->stop();
    endForwarder();
    return std::unexpected(WindowCaptureError::streamStartFailed);
  }
  // Only now may the stream take its first image: before, it would have been dropped above,
  // however long this thread took to get here.
  (*stream)->beginDelivery();
  return {};
}

// Runs on the forwarder's worker, one event at a time.
void SingleWindowCaptureService::receive(CaptureStreamEvent event, std::uint64_t generation) {
  if (event.kind == CaptureStreamEvent::Kind::endedUnexpectedly) {
    receiveEnd(generation);
    return;
  }
  CapturedWindowFrame frame;
  std::shared_ptr<WindowCaptureConsuming> consumer;
  {
    std::lock_guard lock(mutex_);
    // Drops events from an older generation and any arriving before started.
    if (!active_ || active_->generation != generation || !active_->started) return;
    auto& a = *active_;
    // Presentation times only increase: after 1000, a native 990 is sent as 1001. At the maximum,
    // the floor stays put instead of wrapping.
    std::uint64_t floor = 0;
    if (a.lastPresentationTime) {
      floor = *a.lastPresentationTime == kLastGeneration ? *a.lastPresentationTime
                                                         : *a.lastPresentationTime + 1;
    }
    const NativeCaptureFrame& native = event.frame;
    // Sequences start at 0 and grow by one per delivered frame.
    frame.sequence = a.nextSequence;
    frame.presentationTimeMicroseconds = std::max(native.presentationTimeMicroseconds, floor);
    frame.size = native.size;
    // The first frame always counts as a size change.
    frame.sizeChanged = !a.lastSize || *a.lastSize != native.size;
    frame.status = native.status;
    // Only the pixel buffer is moved out; native.size is still read afterwards.
    frame.pixelBuffer = std::move(event.frame.pixelBuffer);
    a.nextSequence += 1;
    a.lastPresentationTime = frame.presentationTimeMicroseconds;
    a.lastSize = native.size;
    consumer = a.consumer;
  }
  // Called outside the lock; finish waits for this worker before calling captureEnded.
  consumer->receive(frame);
}

void SingleWindowCaptureService::receiveEnd(std::uint64_t generation) {
  std::optional<ActiveCapture> ended;
  {
    std::lock_guard lock(mutex_);
    // Ignores an end from a superseded capture.
    if (!active_ || active_->generation != generation) return;
    if (!active_->started) {
      // The pending start sees this and fails.
      active_->endedDuringStart = true;
      return;
    }
    ended = std::move(active_);
    active_.reset();
  }
  // This runs on the forwarder's own worker: terminate it, but never wait for it here.
  ended->eventForwarder->terminate();
  (void)ended->stream->stop();
  // windowUnavailable only when the window no longer resolves for that reason; a window that still
  // resolves, or any other error, gives streamFailed.
  auto resolved = discovery_->resolve(ended->descriptorID);
  const auto reason = !resolved && resolved.error() == WindowDiscoveryError::windowUnavailable
                          ? WindowCaptureEndReason::windowUnavailable
                          : WindowCaptureEndReason::streamFailed;
  // Called on the forwarder's worker thread.
  ended->consumer->captureEnded(reason);
}

std::expected<void, WindowCaptureError> SingleWindowCaptureService::finish(
    WindowCaptureEndReason reason, bool requireActive) {
  std::optional<ActiveCapture> taken;
  std::shared_ptr<WindowCaptureConsuming> startingConsumer;
  {
    std::lock_guard lock(mutex_);
    // With nothing active, a pending start is ended here: its consumer is told now, and start sees
    // starting_ gone at its next check. With neither active nor starting, stop fails and
    // endSession succeeds.
    if (!active_) {
      if (starting_) {
        startingConsumer = std::move(starting_->consumer);
        starting_.reset();
      } else if (requireActive) {
        return std::unexpected(WindowCaptureError::notCapturing);
      } else {
        return {};
      }
    } else {
      taken = std::move(active_);
      active_.reset();
    }
  }
  if (startingConsumer) {
    startingConsumer->captureEnded(reason);
    return {};
  }
  // The stop result is kept before the forwarder is wound down.
  const bool stopped = taken->stream->stop().has_value();
  // Waiting for the worker means every frame already handed to the consumer is finished,
  // so captureEnded is the consumer's last call.
  taken->eventForwarder->terminate();
  taken->eventForwarder->waitForWorker();
  if (!stopped) {
    // On a failed stop the consumer hears streamFailed instead of the requested reason, and the
    // caller gets streamStopFailed.
    taken->consumer->captureEnded(WindowCaptureEndReason::streamFailed);
    return std::unexpected(WindowCaptureError::streamStopFailed);
  }
  taken->consumer->captureEnded(reason);
  return {};
}

std::expected<void, WindowCaptureError> SingleWindowCaptureService::stop() {
  return finish(WindowCaptureEndReason::stopped, true);
}

std::expected<void, WindowCaptureError> SingleWindowCaptureService::endSession() {
  return finish(WindowCaptureEndReason::sessionEnded, false);
}

std::expected<void, WindowCaptureError> SingleWindowCaptureService::updateResolution(
    std::int32_t width, std::int32_t height) {
  std::shared_ptr<WindowCaptureStream> stream;
  {
    std::lock_guard lock(mutex_);
    // Only a started capture with both sides in 1..8192 is resized; anything else reports
    // streamUpdateFailed.
    if (inCaptureRange(width) && inCaptureRange(height) && active_ && active_->started) {
      stream = active_->stream;
    }
  }
  if (!stream || !stream->updateResolution(width, height)) {
    return std::unexpected(WindowCaptureError::streamUpdateFailed);
  }
  return {};
}

bool SingleWindowCaptureService::isCapturing() {
  std::lock_guard lock(mutex_);
  // A pending start counts as capturing.
  return active_.has_value() || starting_.has_value();
}

}  // namespace tw::host
