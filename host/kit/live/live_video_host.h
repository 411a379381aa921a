// The application side of one live session with one tablet.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/kit/capture/window_capture_consuming.h"
#include "host/kit/capture/window_discovery.h"
#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/host_logging.h"
#include "host/kit/host_values.h"
#include "host/kit/input/input_injection_service.h"
#include "host/kit/input/live_window_resizing.h"
#include "host/kit/input/native_input_injecting.h"
#include "host/kit/live/live_clock.h"
#include "host/kit/live/live_encoded_frame_sink.h"
#include "host/kit/live/live_host_session.h"
#include "host/kit/live/live_platform_services.h"
#include "host/kit/live/live_session_id_registry.h"
#include "host/kit/live/live_video_sending.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host {

struct LiveVideoHostCollaborators {
  std::shared_ptr<LiveHostTransporting> transport;
  std::shared_ptr<LiveWindowDiscovering> discovery;
  std::shared_ptr<LiveWindowCapturing> capture;
  std::shared_ptr<LiveEncoderConsumerMaking> encoders;
  HardwareVideoCodec codec = HardwareVideoCodec::h264;
  // When present, a selected window gets input injection.
  std::optional<PermissionGate> inputPermissionGate;
  std::shared_ptr<NativeInputInjecting> inputInjector;
  std::shared_ptr<LiveWindowResizing> resizer;  // may be null
  std::shared_ptr<LiveSessionIDRegistry> sessionIDs;
  std::shared_ptr<HostLogging> logger;
  std::shared_ptr<LiveClock> clock = steadyLiveClock();
};

// Serves one connection and ends for good. run polls the live host on the calling thread
// (control events first, then one input event, else a 10 ms sleep) and answers window
// lists, selections, resizes, input and ends of session. The frame path never passes
// through run: capture -> LiveCaptureConsumer -> encoder consumer -> sink -> transport.
//
// stop may come from any thread while run is working. The session's state is guarded by
// one lock that is never held across a call on a collaborator; run checks `stopped` at
// every iteration and after every call that can take long, so a stop takes effect at the
// next such point, and the work stop does (ending the window session, stopping the live
// host) happens on the stopping thread.
class LiveVideoHost final : public LiveHostSession {
 public:
  static constexpr std::chrono::milliseconds kIdleSleep{10};
  static constexpr std::chrono::milliseconds kReportConfirmationWait{750};
  static constexpr std::int32_t kFramesPerSecond = 60;
  static constexpr std::int32_t kAverageBitRate = 6'000'000;
  static constexpr std::int32_t kKeyFrameInterval = 60;

  explicit LiveVideoHost(LiveVideoHostCollaborators collaborators);

  // From a live host configuration document and a gate: the codec comes from the
  // document's "codec", the transport is built from the same document, the platform
  // services come from `platform`, the logger is a console logger and the session ids
  // have a registry of their own.
  [[nodiscard]] static std::expected<std::unique_ptr<LiveVideoHost>, LiveSessionError> create(
      std::span<const std::uint8_t> configuration, const PermissionGate& gate,
      const LivePlatformServicesMaker& platform);

  ~LiveVideoHost() override;

  [[nodiscard]] std::expected<void, LiveSessionError> run() override;
  void stop() override;

 private:
  enum class Flow { next, finished };
  using Step = std::expected<Flow, LiveSessionError>;
  struct Selection;

  [[nodiscard]] bool isStopped() const { return stopped_.load(); }
  Step iterate();
  Step handleControl(const LiveDictionary& event);
  Step handleInput(const LiveDictionary& event);
  Step windowList(const LiveDictionary& event);
  Step selectWindow(const LiveDictionary& event);
  Step setUp(const Selection& selection);
  Step resize(const LiveDictionary& event);
  Step endSessionRequested(const LiveDictionary& event);

  // Logs `line`, reports `code` and ends with captureFailed (normally when stopped).
  Step rejectWithReport(std::string_view line, std::string_view code);
  Step endAfterReport(std::string_view code);
  // Whether the "error" command went out.
  bool reportFailure(std::string_view code);
  void endActiveSession();
  void logPhase(LiveVideoFailurePhase phase);

  const LiveVideoHostCollaborators c_;
  std::atomic<bool> stopped_{false};
  std::mutex lock_;  // guards the fields below
  std::vector<HostWindowDescriptor> descriptors_;
  std::shared_ptr<LiveEncodedFrameSink> sink_;
  std::shared_ptr<InputInjectionService> input_;
  // The session the tablet ended last; its late input is dropped.
  std::optional<std::string> endedSessionID_;
};

}  // namespace tw::host
