/*
 * Passes each captured frame straight on to the encoder consumer, and logs the source size when a
 * frame reports a size change. When capture ends for one of two failure reasons, it first marks
 * the frame sink failed in the capture phase and then tells the encoder.
 */
#include "host/kit/live/live_capture_consumer.h"

#include <string>

namespace tw::host {

LiveCaptureConsumer::LiveCaptureConsumer(std::shared_ptr<WindowCaptureConsuming> encoder,
                                         std::shared_ptr<LiveEncodedFrameSink> sink,
                                         std::shared_ptr<HostLogging> logger)
    : encoder_(std::move(encoder)), sink_(std::move(sink)), logger_(std::move(logger)) {}

void LiveCaptureConsumer::receive(const CapturedWindowFrame& frame) {
  if (frame.sizeChanged) {
    logger_->info("Live-Session: Capture-Quelle " + std::to_string(frame.size.width) + "x" +
                  std::to_string(frame.size.height));
  }
  encoder_->receive(frame);
}

void LiveCaptureConsumer::captureEnded(WindowCaptureEndReason reason) {
  // An orderly end (stop, end of session) is not a failure of the session.
  if (reason == WindowCaptureEndReason::windowUnavailable ||
      reason == WindowCaptureEndReason::streamFailed) {
    // fail keeps the first recorded phase, so a sink that already failed keeps that earlier phase
    // but is still closed.
    sink_->fail(LiveVideoFailurePhase::capture);
  }
  // The encoder hears every end reason, including orderly ones.
  encoder_->captureEnded(reason);
}

}  // namespace tw::host
