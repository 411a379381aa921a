// Captures one window at a time and hands its frames, numbered and in order, to a consumer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/kit/capture/ordered_capture_event_forwarder.h"
#include "host/kit/capture/window_capture_consuming.h"
#include "host/kit/capture/window_capture_stream.h"
#include "host/kit/capture/window_discovery.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host {

inline constexpr std::int32_t kMaxCaptureDimension = 8192;

// Every call may come from any thread and blocks until done. The state is guarded by the
// service's own mutex, never held while discovery, the stream or the consumer works; the
// generation of each start and the checks after every wait keep an interleaved stop or an
// unexpected end from being lost. Frames reach the consumer on the capture's forwarder
// thread; captureEnded comes from the thread that ended the capture, or from that forwarder
// thread when the stream ended by itself.
class SingleWindowCaptureService final
    : public LiveWindowCapturing,
      public std::enable_shared_from_this<SingleWindowCaptureService> {
 public:
  [[nodiscard]] static std::shared_ptr<SingleWindowCaptureService> create(
      PermissionGate permissionGate, std::shared_ptr<LiveWindowDiscovering> discovery,
      std::shared_ptr<WindowCaptureStreamCreating> streamFactory);
  // Stops a running stream without telling the consumer.
  ~SingleWindowCaptureService() override;

  [[nodiscard]] std::expected<void, WindowCaptureError> start(
      std::string_view descriptorID, std::shared_ptr<WindowCaptureConsuming> consumer) override;
  // Ends the capture with reason stopped; notCapturing when nothing is active or starting.
  [[nodiscard]] std::expected<void, WindowCaptureError> stop();
  [[nodiscard]] std::expected<void, WindowCaptureError> endSession() override;
  [[nodiscard]] std::expected<void, WindowCaptureError> updateResolution(
      std::int32_t width, std::int32_t height) override;
  [[nodiscard]] bool isCapturing();

 private:
  SingleWindowCaptureService(PermissionGate permissionGate,
                             std::shared_ptr<LiveWindowDiscovering> discovery,
                             std::shared_ptr<WindowCaptureStreamCreating> streamFactory);

  struct ActiveCapture {
    std::uint64_t generation = 0;
    std::string descriptorID;
    std::shared_ptr<WindowCaptureStream> stream;
    std::shared_ptr<OrderedCaptureEventForwarder> eventForwarder;
    std::shared_ptr<WindowCaptureConsuming> consumer;
    bool started = false;
    bool endedDuringStart = false;
    std::uint64_t nextSequence = 0;
    std::optional<std::uint64_t> lastPresentationTime;
    std::optional<CaptureSize> lastSize;
  };
  struct Starting {
    std::uint64_t generation = 0;
    std::shared_ptr<WindowCaptureConsuming> consumer;
  };

  void receive(CaptureStreamEvent event, std::uint64_t generation);
  void receiveEnd(std::uint64_t generation);
  [[nodiscard]] std::expected<void, WindowCaptureError> finish(WindowCaptureEndReason reason,
                                                               bool requireActive);
  void clearStarting(std::uint64_t generation);
  void clearActive(std::uint64_t generation);

  const PermissionGate permissionGate_;
  const std::shared_ptr<LiveWindowDiscovering> discovery_;
  const std::shared_ptr<WindowCaptureStreamCreating> streamFactory_;

  std::mutex mutex_;
  std::optional<ActiveCapture> active_;
  std::optional<Starting> starting_;
  std::uint64_t nextGeneration_ = 0;

  friend class SingleWindowCaptureServiceTestPeer;
};

}  // namespace tw::host
