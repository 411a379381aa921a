// The capture stream of one X client window: Composite keeps the window's own pixels in an
// off-screen pixmap, Damage tells when they changed, MIT-SHM reads them into pooled shared
// memory. An idle window costs nothing: the stream's thread sleeps until the server speaks.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/kit/capture/window_capture_stream.h"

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

// start, stop, beginDelivery and updateResolution may come from any thread; the X
// connection belongs to the stream's own event thread, and the event handler is called
// there. The thread holds what it shares with the stream object itself, so a stop from
// inside the handler (which cannot wait for its own thread) leaves it safe to finish after
// the object is gone. stop is idempotent and never reports an end of its own making as
// unexpected.
class X11CaptureStream final : public host::WindowCaptureStream {
 public:
  X11CaptureStream(xcb_window_t client, host::CaptureStreamEventHandler handler,
                   X11CaptureSettings settings = {}, std::string displayName = {});
  ~X11CaptureStream() override;

  [[nodiscard]] std::expected<void, host::WindowCaptureStreamError> start() override;
  [[nodiscard]] std::expected<void, host::WindowCaptureStreamError> stop() override;
  void beginDelivery() override;
  [[nodiscard]] std::expected<void, host::WindowCaptureStreamError> updateResolution(
      std::int32_t width, std::int32_t height) override;

  [[nodiscard]] X11CaptureStatistics statistics() const;

 private:
  struct Shared;
  class Loop;

  const xcb_window_t client_;
  const X11CaptureSettings settings_;
  const std::string displayName_;
  const std::shared_ptr<Shared> shared_;

  std::mutex mutex_;
  bool started_ = false;
  bool stopped_ = false;
  std::thread thread_;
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
