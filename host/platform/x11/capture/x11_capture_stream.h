// The capture stream of one X client window: Composite keeps the window's own pixels in an
// off-screen pixmap, Damage tells when they changed, MIT-SHM reads them into pooled shared
// memory. An idle window costs nothing: the stream's thread sleeps until the server speaks.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/kit/capture/window_capture_stream.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

struct X11CaptureSettings {
  bool showsCursor = true;
  int maxFramesPerSecond = 60;
  // The first image after redirecting or mapping may be incomplete until the client has
  // stopped drawing: it is taken once damage has been quiet this long, or after the cap.
  std::chrono::milliseconds firstFrameQuiet{30};
  std::chrono::milliseconds firstFrameCap{300};
  std::size_t pooledBuffers = 4;
  bool useShm = true;  // false: plain GetImage (the fallback), e.g. to compare
};

// Counters of a stream for tests and benchmarks.
struct X11CaptureStatistics {
  std::uint64_t framesDelivered = 0;
  std::uint64_t damageEvents = 0;
  std::uint64_t storagesCreated = 0;
  bool usesShm = false;
};

// start, stop and updateResolution may come from any thread; the X connection belongs to the
// stream's own event thread between start and stop, and the event handler is called there.
// stop is idempotent and never reports an end of its own making as unexpected.
class X11CaptureStream final : public host::WindowCaptureStream {
 public:
  X11CaptureStream(xcb_window_t client, host::CaptureStreamEventHandler handler,
                   X11CaptureSettings settings = {}, std::string displayName = {});
  ~X11CaptureStream() override;

  [[nodiscard]] std::expected<void, host::WindowCaptureStreamError> start() override;
  [[nodiscard]] std::expected<void, host::WindowCaptureStreamError> stop() override;
  [[nodiscard]] std::expected<void, host::WindowCaptureStreamError> updateResolution(
      std::int32_t width, std::int32_t height) override;

  [[nodiscard]] X11CaptureStatistics statistics() const;

 private:
  struct Session;  // everything the event thread owns
  void run();

  const xcb_window_t client_;
  const host::CaptureStreamEventHandler handler_;
  const X11CaptureSettings settings_;
  const std::string displayName_;

  mutable std::mutex mutex_;
  bool started_ = false;
  bool stopped_ = false;
  std::optional<host::CaptureSize> targetSize_;
  bool targetChanged_ = false;
  std::unique_ptr<Session> session_;
  std::thread thread_;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  X11CaptureStatistics statistics_;
};

class X11CaptureStreamFactory final : public host::WindowCaptureStreamCreating {
 public:
  explicit X11CaptureStreamFactory(X11CaptureSettings settings = {}, std::string displayName = {})
      : settings_(settings), displayName_(std::move(displayName)) {}
  // windowUnavailable unless the window is an X11WindowReference.
  [[nodiscard]] std::expected<std::shared_ptr<host::WindowCaptureStream>,
                              host::WindowCaptureStreamError>
  makeStream(const std::shared_ptr<const host::CaptureWindowReference>& window,
             host::CaptureStreamEventHandler handler) override;

 private:
  X11CaptureSettings settings_;
  std::string displayName_;
};

}  // namespace tw::platform::x11
