/*
 * Turns encoder results into messages for the tablet under one lock. Before the first frame, and
 * whenever the width, height or codec configuration changes, it sends a video_config message
 * carrying the configuration in base64, and only then the frame itself. Each frame carries a
 * sequence number that advances only after the transport accepts the frame. An encoder error, an
 * oversized or unannounceable frame, an exhausted counter or a transport failure logs a line,
 * records a failure phase and closes the sink; a closed sink ignores every later result. close and
 * fail can also shut the sink from other threads.
 */
#include "host/kit/live/live_encoded_frame_sink.h"

#include <limits>
#include <string>

#include "host/kit/live/live_json.h"

namespace tw::host {
namespace {

// A LiveVideoHostError is named by its case; any other LiveSessionError gets the generic line.
std::string videoHostFailureLine(const LiveSessionError& error) {
  if (const auto* own = std::get_if<LiveVideoHostError>(&error)) {
    return "Live-Session: Videoübergabe fehlgeschlagen (" + std::string(caseName(*own)) + ")";
  }
  return "Live-Session: Videoübergabe fehlgeschlagen";
}

}  // namespace

LiveEncodedFrameSink::LiveEncodedFrameSink(std::shared_ptr<LiveVideoSending> transport,
                                           std::string sessionID,
                                           std::shared_ptr<HostLogging> logger)
    : transport_(std::move(transport)),
      sessionID_(std::move(sessionID)),
      logger_(std::move(logger)) {}

void LiveEncodedFrameSink::receive(const EncodedVideoResult& result) {
  std::lock_guard guard(lock_);
  // Results that arrive after a close or a failure are dropped without a log line.
  if (closed_) return;
  if (!result) {
    failLocked("Live-Session: Encoder fehlgeschlagen (" + std::string(caseName(result.error())) +
               ")");
    return;
  }
  receiveFrame(*result);
}

// Runs with lock_ already held, since receive calls it.
void LiveEncodedFrameSink::receiveFrame(const EncodedVideoFrame& frame) {
  if (frame.width > kMaxDimension || frame.height > kMaxDimension) {
    failLocked(videoHostFailureLine(LiveVideoHostError::captureFailed));
    return;
  }
  const Dimensions size{frame.width, frame.height};
  // Both parts must match. For example, the same 1280×720 with new configuration bytes still
  // requires a new video_config.
  const bool announced = dimensions_ == size && codecConfiguration_ == frame.codecConfiguration;
  if (!announced) {
    // The tablet can only start decoding a new stream configuration at a key frame that
    // carries its parameter sets.
    if (!frame.isKeyFrame || frame.parameterSets.empty()) {
      failLocked(videoHostFailureLine(LiveVideoHostError::captureFailed));
      return;
    }
    logger_->info("Live-Session: Streamauflösung " + std::to_string(frame.width) + "x" +
                  std::to_string(frame.height));
    std::string configuration;
    appendBase64(configuration, frame.codecConfiguration);
    auto sent = transport_->send(LiveDictionary{
        {"type", "video_config"},
        {"session_id", sessionID_},
        {"codec", std::string(textForm(frame.codec))},
        {"width", frame.width},
        {"height", frame.height},
        {"data_base64", std::move(configuration)},
    });
    // On failure the stored size and configuration stay unchanged, so the stream is not recorded
    // as announced.
    if (!sent) {
      failLocked(videoHostFailureLine(sent.error()));
      return;
    }
    dimensions_ = size;
    codecConfiguration_ = frame.codecConfiguration;
  }
  // The counter's maximum is never sent, so sequence numbers cannot wrap around and be reused.
  if (sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    failLocked(videoHostFailureLine(LiveVideoHostError::captureFailed));
    return;
  }
  auto sent = transport_->sendVideoFrame(LiveVideoFrameCommand{
      .sessionID = sessionID_,
      .sequence = sequence_,
      .presentationTimeMicroseconds = frame.presentationTimeMicroseconds,
      .keyFrame = frame.isKeyFrame,
      .data = frame.lengthPrefixedData,
  });
  if (!sent) {
    failLocked(videoHostFailureLine(sent.error()));
    return;
  }
  // Numbers advance only after the transport has accepted the frame.
  ++sequence_;
}

void LiveEncodedFrameSink::failLocked(std::string_view logLine) {
  logger_->error(logLine);
  // encodeTransport is recorded only if no phase was recorded earlier. For example, a capture
  // failure followed by an encoder error still reports capture.
  if (!failure_) failure_ = LiveVideoFailurePhase::encodeTransport;
  closed_ = true;
}

std::optional<LiveVideoFailurePhase> LiveEncodedFrameSink::failure() {
  std::lock_guard guard(lock_);
  return failure_;
}

bool LiveEncodedFrameSink::isClosed() {
  std::lock_guard guard(lock_);
  return closed_;
}

// Closes without recording a failure, so failure() stays empty after an orderly stop.
void LiveEncodedFrameSink::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
}

void LiveEncodedFrameSink::fail(LiveVideoFailurePhase phase) {
  std::lock_guard guard(lock_);
  // The first recorded phase wins; later calls only close the sink again.
  if (!failure_) failure_ = phase;
  closed_ = true;
}

}  // namespace tw::host
