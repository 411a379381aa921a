// The platform collaborators of a live session, made by the application for each session.
#pragma once

#include <functional>
#include <memory>

#include "host/kit/capture/window_capture_consuming.h"
#include "host/kit/capture/window_discovery.h"
#include "host/kit/encoder/encoded_video_frame.h"
#include "host/kit/encoder/video_encoder_configuration.h"
#include "host/kit/input/live_window_resizing.h"
#include "host/kit/input/native_input_injecting.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host {

// Makes the encoder consumer of one selected window: a consumer of captured frames that
// encodes them with encoders built from `configurationTemplate` (its width and height are
// placeholders for the captured size) and hands every result, in order, to `sink`.
class LiveEncoderConsumerMaking {
 public:
  virtual ~LiveEncoderConsumerMaking() = default;
  [[nodiscard]] virtual std::shared_ptr<WindowCaptureConsuming> makeEncoderConsumer(
      const HardwareVideoEncoderConfiguration& configurationTemplate, EncodedVideoSink sink) = 0;
};

// What one session needs of the platform: window discovery, single-window capture over
// that discovery, the encoder consumers, the input injector and the window resizer (which
// may be absent).
struct LivePlatformServices {
  std::shared_ptr<LiveWindowDiscovering> discovery;
  std::shared_ptr<LiveWindowCapturing> capture;
  std::shared_ptr<LiveEncoderConsumerMaking> encoders;
  std::shared_ptr<NativeInputInjecting> inputInjector;
  std::shared_ptr<LiveWindowResizing> resizer;
};

// Builds a fresh set of platform services for each session, all behind the given gate.
// The application supplies it (X11 discovery, capture, input and resize; the FFmpeg
// encoder).
using LivePlatformServicesMaker = std::function<LivePlatformServices(const PermissionGate& gate)>;

}  // namespace tw::host
