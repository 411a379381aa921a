// Fakes of the platform behind the capture and discovery services.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "host/kit/capture/window_capture_consuming.h"
#include "host/kit/capture/window_capture_stream.h"
#include "host/kit/capture/window_discovery.h"
#include "host/kit/permissions/native_permission_checking.h"
#include "host/kit/permissions/permission_gate.h"
#include "host/kit/window_descriptor_publishing.h"

namespace tw::host::testing {

// granted is atomic so a test can flip it on its own thread while the service reads it on another;
// request() never changes it.
class FakeProbe final : public NativePermissionChecking {
 public:
  explicit FakeProbe(bool granted = true) : granted(granted) {}
  bool isGranted() const override { return granted.load(); }
  void request() const override {}
  std::atomic<bool> granted;
};

// The probes are shared pointers, so a test that sets granted after gate() was called changes what
// that gate sees.
struct Gate {
  std::shared_ptr<FakeProbe> screenRecording = std::make_shared<FakeProbe>();
  std::shared_ptr<FakeProbe> accessibility = std::make_shared<FakeProbe>();
  [[nodiscard]] PermissionGate gate() const {
    return PermissionGate(screenRecording, accessibility);
  }
};

// A window that takes part in binding, like the platform's own references.
class BindableWindow final : public CaptureWindowReference {
 public:
  // A null binding is the default, so a fresh window starts unbound.
  BindableWindow(CaptureWindowProperties p, std::shared_ptr<const WindowBinding> binding = nullptr)
      : CaptureWindowReference(std::move(p)), binding_(std::move(binding)) {}
  bool acceptsBinding() const override { return true; }
  std::shared_ptr<const WindowBinding> binding() const override { return binding_; }
  std::shared_ptr<const CaptureWindowReference> withBinding(
      std::shared_ptr<const WindowBinding> binding) const override {
    // Returns a new window with the same properties and the given binding; this one keeps its old
    // binding.
    return std::make_shared<BindableWindow>(properties(), std::move(binding));
  }

 private:
  std::shared_ptr<const WindowBinding> binding_;
};

class FakeBinding final : public WindowBinding {
 public:
  explicit FakeBinding(NativeWindowIdentity identity) : identity_(std::move(identity)) {}
  const NativeWindowIdentity& identity() const override { return identity_; }
  // A binding is valid only for the exact identity it was made for.
  bool isValid(const NativeWindowIdentity& identity) const override {
    return identity == identity_;
  }

 private:
  NativeWindowIdentity identity_;
};

class FakeBinder final : public WindowBindingProviding {
 public:
  WindowBindingMap bindAvailableWindows(
      std::span<const CaptureWindowReferenceRef> windows) override {
    WindowBindingMap map;
    // seen is cleared on each call, so it holds only the identities of the latest call. With
    // duplicate identities, emplace keeps the first binding, but seen lists every occurrence.
    seen.clear();
    for (const auto& w : windows) {
      seen.push_back(w->identity());
      map.emplace(w->identity(), std::make_shared<FakeBinding>(w->identity()));
    }
    return map;
  }
  std::vector<NativeWindowIdentity> seen;
};

class FakeSource final : public WindowDiscoverySourcing {
 public:
  std::expected<std::vector<CaptureWindowReferenceRef>, WindowSourceError> currentWindows()
      override {
    std::lock_guard lock(mutex);
    // Every call is counted, failing ones included, and a set failure wins over the window list.
    ++calls;
    if (failure) return std::unexpected(*failure);
    return windows;
  }
  std::mutex mutex;
  std::vector<CaptureWindowReferenceRef> windows;
  std::optional<WindowSourceError> failure;
  int calls = 0;
};

class FakePublisher final : public WindowDescriptorPublishing {
 public:
  std::expected<void, EngineBridgeError> replaceWindows(
      const std::vector<HostWindowDescriptor>& windows) override {
    // The list is recorded before the failure check, so failed publishes also show up in
    // published.
    published.push_back(windows);
    if (fail) return std::unexpected(EngineBridgeError::invalidState);
    return {};
  }
  bool fail = false;
  std::vector<std::vector<HostWindowDescriptor>> published;
};

// Resolves every id to one window unless told otherwise; may hold a resolve until released.
class FakeDiscovery final : public LiveWindowDiscovering {
 public:
  std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError> discover() override {
    // Discovery always finds no windows; only resolve is used by these tests.
    return std::vector<HostWindowDescriptor>{};
  }
  std::expected<CaptureWindowReferenceRef, WindowDiscoveryError> resolve(
      std::string_view) override {
    std::shared_future<void> hold;
    {
      std::lock_guard lock(mutex);
      ++resolves;
      // The hold is copied under the lock and waited on after unlocking, so the test can change
      // error or take the mutex while resolve is blocked.
      hold = holdResolve;
    }
    // Notifying after the count is raised lets a test that waits on `resolving` know that a
    // resolve is under way.
    resolving.notify_all();
    if (hold.valid()) hold.wait();
    std::lock_guard lock(mutex);
    // error is read only after the hold is released, so a value set by the test during the hold
    // decides the result.
    if (error) return std::unexpected(*error);
    return window;
  }
  std::mutex mutex;
  std::condition_variable resolving;
  int resolves = 0;
  std::optional<WindowDiscoveryError> error;
  std::shared_future<void> holdResolve;
  CaptureWindowReferenceRef window =
      std::make_shared<CaptureWindowReference>(CaptureWindowProperties{.identity = {7, 70, "Notes"},
                                                                       .applicationName = "Notes",
                                                                       .width = 640,
                                                                       .height = 480,
                                                                       .isOnScreen = true});
};

class FakeStream final : public WindowCaptureStream {
 public:
  explicit FakeStream(CaptureStreamEventHandler handler) : handler(std::move(handler)) {}
  std::expected<void, WindowCaptureStreamError> start() override {
    ++starts;
    // duringStart runs before the failure check, so events sent during a failing start still reach
    // the handler.
    if (duringStart) duringStart(*this);
    if (failStart) return std::unexpected(WindowCaptureStreamError::startFailed);
    return {};
  }
  std::expected<void, WindowCaptureStreamError> stop() override {
    ++stops;
    if (failStop) return std::unexpected(WindowCaptureStreamError::stopFailed);
    return {};
  }
  void beginDelivery() override {
    ++deliveries;
    if (onDelivery) onDelivery(*this);
  }
  std::expected<void, WindowCaptureStreamError> updateResolution(std::int32_t w,
                                                                 std::int32_t h) override {
    // Every request is recorded, refused ones included, so tests can see which sizes reached the
    // stream.
    resolutions.push_back({w, h});
    if (failUpdate) return std::unexpected(WindowCaptureStreamError::updateFailed);
    return {};
  }
  void frame(std::uint64_t time, CaptureSize size = {640, 480},
             CaptureFrameStatus status = CaptureFrameStatus::complete) {
    // Frames go to the handler at once on the caller's thread and carry no pixel buffer.
    handler(CaptureStreamEvent::makeFrame({time, size, status, nullptr}));
  }
  void end() { handler(CaptureStreamEvent::makeEndedUnexpectedly()); }

  CaptureStreamEventHandler handler;
  std::function<void(FakeStream&)> duringStart;
  std::function<void(FakeStream&)> onDelivery;
  bool failStart = false;
  bool failStop = false;
  bool failUpdate = false;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> deliveries{0};
  std::vector<CaptureSize> resolutions;
};

class FakeStreamFactory final : public WindowCaptureStreamCreating {
 public:
  std::expected<std::shared_ptr<WindowCaptureStream>, WindowCaptureStreamError> makeStream(
      const std::shared_ptr<const CaptureWindowReference>&,
      CaptureStreamEventHandler handler) override {
    // With fail set no stream is created or recorded, so streams stays empty.
    if (fail) return std::unexpected(WindowCaptureStreamError::windowUnavailable);
    auto stream = std::make_shared<FakeStream>(std::move(handler));
    // configure runs before the stream is recorded or handed out, so tests can set start hooks or
    // failures in it.
    if (configure) configure(*stream);
    streams.push_back(stream);
    return stream;
  }
  bool fail = false;
  std::function<void(FakeStream&)> configure;
  std::vector<std::shared_ptr<FakeStream>> streams;
};

class RecordingConsumer final : public WindowCaptureConsuming {
 public:
  void receive(const CapturedWindowFrame& frame) override {
    // entered is raised before any wait, so a test can see that a frame is being received while it
    // is still held.
    ++entered;
    std::shared_future<void> hold;
    {
      std::lock_guard lock(mutex);
      hold = holdReceive;
    }
    // The hold is waited on without the mutex, so captureEnded and the wait helpers are not
    // blocked by a held frame.
    if (hold.valid()) hold.wait();
    std::lock_guard lock(mutex);
    frames.push_back(frame);
    changed.notify_all();
  }
  void captureEnded(WindowCaptureEndReason reason) override {
    std::lock_guard lock(mutex);
    ends.push_back(reason);
    // framesAtEnd shows how many frames arrived before the end; a later frame would make frames
    // exceed it.
    framesAtEnd = frames.size();
    changed.notify_all();
  }
  bool waitFrames(std::size_t n) {
    std::unique_lock lock(mutex);
    // Gives up after 10 s and returns false instead of blocking the test.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return frames.size() >= n; });
  }
  bool waitEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return !ends.empty(); });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CapturedWindowFrame> frames;
  std::vector<WindowCaptureEndReason> ends;
  std::size_t framesAtEnd = 0;
  std::shared_future<void> holdReceive;
  std::atomic<int> entered{0};
};

}  // namespace tw::host::testing
