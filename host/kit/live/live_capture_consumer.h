// The consumer a session's capture feeds: frames go on to the encoder consumer, and a
// capture that ended by failure latches the session's frame sink.
#pragma once

#include <memory>

#include "host/kit/capture/window_capture_consuming.h"
#include "host/kit/host_logging.h"
#include "host/kit/live/live_encoded_frame_sink.h"

namespace tw::host {

// Runs on the capture's delivery thread and calls the encoder consumer synchronously, so
// the encoder's results (and the sink's sends) hold back the next frame.
class LiveCaptureConsumer final : public WindowCaptureConsuming {
 public:
  LiveCaptureConsumer(std::shared_ptr<WindowCaptureConsuming> encoder,
                      std::shared_ptr<LiveEncodedFrameSink> sink,
                      std::shared_ptr<HostLogging> logger);

  void receive(const CapturedWindowFrame& frame) override;
  void captureEnded(WindowCaptureEndReason reason) override;

 private:
  const std::shared_ptr<WindowCaptureConsuming> encoder_;
  const std::shared_ptr<LiveEncodedFrameSink> sink_;
  const std::shared_ptr<HostLogging> logger_;
};

}  // namespace tw::host
