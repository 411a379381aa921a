// Fakes of a session's collaborators: a scripted transport, discovery, capture, encoder
// consumers, input injector, resizer and permission probes. Each records what it was
// asked, under its own lock, so a session may run on another thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/live/live_platform_services.h"
#include "host/kit/live/live_video_sending.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host::testing {

// The live host as a script: each entry is an event of the control or the input
// channel, or an action run when that channel is polled. A poll of a channel whose turn
// it is not reports no event. When the script runs dry, `onDrained` runs once.
class ScriptedTransport final : public LiveHostTransporting {
 public:
  // One step of the script. An entry made by act() carries no event, so the poll that consumes it
  // returns an empty optional after running the action.
  struct Entry {
    // next() pops the front entry only when its channel matches the polling channel, so an entry
    // blocks every poll of the other channel. Example: with [control A, input B], a pollInput
    // first returns nothing and consumes nothing, then poll returns A, then pollInput returns B.
    int channel = 0;  // 0 control, 1 input
    std::optional<LiveDictionary> event;
    std::function<void()> action;
  };

  // Each entry is appended under the lock, and both channels share one queue, so entries run in
  // the order they were added.
  void control(LiveDictionary event) { add({0, std::move(event), nullptr}); }
  void input(LiveDictionary event) { add({1, std::move(event), nullptr}); }
  // Runs at the next control poll, which then reports no event.
  void act(std::function<void()> action) { add({0, std::nullopt, std::move(action)}); }
  // The hook is moved out and cleared by the first poll of either channel that finds the script
  // empty, so it runs once unless it is set again. With nullptr, polls on an empty script return
  // no event for good.
  void setOnDrained(std::function<void()> onDrained) {
    std::lock_guard guard(lock_);
    onDrained_ = std::move(onDrained);
  }
  // Sends of a command whose "type" is listed fail with transportFailed.
  void failSendsOf(std::string type) {
    // A failing send is still recorded in calls() as "send <type>" but never reaches sent(), and
    // duplicate types only repeat the same match.
    std::lock_guard guard(lock_);
    failingTypes_.push_back(std::move(type));
  }
  void failStart() {
    // start() still records "start" when it fails.
    std::lock_guard guard(lock_);
    startFails_ = true;
  }

  std::expected<void, LiveSessionError> start() override {
    std::lock_guard guard(lock_);
    calls_.push_back("start");
    if (startFails_) return std::unexpected(LiveVideoHostError::transportFailed);
    return {};
  }
  // A command without "type" is recorded as "send " and is matched against the failing types as
  // the empty string.
  std::expected<void, LiveSessionError> send(const LiveDictionary& command) override {
    std::lock_guard guard(lock_);
    const std::string type = command.value("type", "");
    calls_.push_back("send " + type);
    for (const auto& failing : failingTypes_)
      if (failing == type) return std::unexpected(LiveVideoHostError::transportFailed);
    sent_.push_back(command);
    return {};
  }
  // Neither poll ever returns an error; each returns either the next event of its channel or an
  // empty optional.
  std::expected<std::optional<LiveDictionary>, LiveSessionError> poll() override { return next(0); }
  std::expected<std::optional<LiveDictionary>, LiveSessionError> pollInput() override {
    return next(1);
  }
  // stop() only records the call and sets the flag. The script is left as it is, so remaining()
  // can be non-zero after a stop.
  void stop() override {
    std::lock_guard guard(lock_);
    calls_.push_back("stop");
    stopped_ = true;
  }

  // A copy is taken under the lock, so a test may read it while the session runs on another
  // thread.
  std::vector<LiveDictionary> sent() {
    std::lock_guard guard(lock_);
    return sent_;
  }
  std::vector<std::string> sentTypes() {
    std::vector<std::string> types;
    // sent() takes the lock itself, so this loop runs on a copy without holding it.
    for (const auto& command : sent()) types.push_back(command.value("type", ""));
    return types;
  }
  // Start, send, poll, pollInput and stop are recorded in one list in the order they happened, and
  // tests check neighbouring entries in it.
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  bool stopped() {
    std::lock_guard guard(lock_);
    return stopped_;
  }
  std::size_t remaining() {
    std::lock_guard guard(lock_);
    return script_.size();
  }

 private:
  void add(Entry entry) {
    std::lock_guard guard(lock_);
    script_.push_back(std::move(entry));
  }
  // Every call is recorded as "poll" or "pollInput", even when it consumes nothing. The action and
  // the drain hook can never both run in one call, because the hook is taken only when the script
  // is empty.
  std::expected<std::optional<LiveDictionary>, LiveSessionError> next(int channel) {
    std::function<void()> action;
    std::function<void()> drained;
    std::optional<LiveDictionary> event;
    {
      std::lock_guard guard(lock_);
      calls_.push_back(channel == 0 ? "poll" : "pollInput");
      // Moving the hook out and nulling it under the lock keeps a drain that is reached from both
      // channels from running it twice.
      if (script_.empty()) {
        drained = std::move(onDrained_);
        onDrained_ = nullptr;
      } else if (script_.front().channel == channel) {
        action = std::move(script_.front().action);
        event = std::move(script_.front().event);
        script_.pop_front();
      }
    }
    // Outside the lock: an action or the drain hook may call back into the session.
    if (action) action();
    if (drained) drained();
    // Empty for action entries, for a channel mismatch and for an empty script.
    return event;
  }

  // Guards every field below. Hooks and actions are always called after it is released.
  std::mutex lock_;
  std::deque<Entry> script_;
  std::function<void()> onDrained_;
  std::vector<std::string> failingTypes_;
  bool startFails_ = false;
  bool stopped_ = false;
  std::vector<std::string> calls_;
  std::vector<LiveDictionary> sent_;
};

// Builds an on-screen 640x480 window with the given id and title, and fixed values for the other
// identity fields.
inline CaptureWindowReferenceRef testWindow(std::uint32_t windowID, std::string title) {
  CaptureWindowProperties properties;
  properties.identity = {windowID, 4242, "test.window"};
  properties.windowTitle = std::move(title);
  properties.width = 640;
  properties.height = 480;
  properties.isOnScreen = true;
  return std::make_shared<CaptureWindowReference>(properties);
}

class FakeDiscovery final : public LiveWindowDiscovering {
 public:
  // Each call is counted, including one that fails because discoverError is set.
  std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError> discover() override {
    std::lock_guard guard(lock_);
    ++discoveries_;
    if (discoverError) return std::unexpected(*discoverError);
    return windows;
  }
  std::expected<CaptureWindowReferenceRef, WindowDiscoveryError> resolve(
      std::string_view descriptorID) override {
    // The hook runs before the lock is taken, so it may stop the session or change this fake
    // without deadlocking.
    if (onResolve) onResolve();
    std::lock_guard guard(lock_);
    // Matches the id in list order and gives the window the id 100 plus its index. For example,
    // "x11-v1:w2" at index 1 resolves to window 101 titled "Editor"; an unlisted id yields
    // windowUnavailable.
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (windows[i].id == descriptorID) {
        return testWindow(static_cast<std::uint32_t>(100 + i), windows[i].title);
      }
    }
    return std::unexpected(WindowDiscoveryError::windowUnavailable);
  }
  int discoveries() {
    std::lock_guard guard(lock_);
    return discoveries_;
  }

  // Default listing, in the order a window list reports it. Tests set these public fields before a
  // run or from a hook.
  std::vector<HostWindowDescriptor> windows = {{"x11-v1:w1", "Terminal"}, {"x11-v1:w2", "Editor"}};
  std::optional<WindowDiscoveryError> discoverError;
  std::function<void()> onResolve;

 private:
  std::mutex lock_;
  int discoveries_ = 0;
};

// Delivers nothing by itself; deliver() hands a frame to the current consumer as the
// capture's delivery thread would.
class FakeCapture final : public LiveWindowCapturing {
 public:
  // The call is recorded before the error check, so a refused start still shows up in calls(). On
  // an error the consumer is dropped, and later deliver() calls reach nobody.
  std::expected<void, WindowCaptureError> start(
      std::string_view descriptorID, std::shared_ptr<WindowCaptureConsuming> consumer) override {
    std::function<void()> hook;
    {
      std::lock_guard guard(lock_);
      calls_.push_back("start " + std::string(descriptorID));
      if (startError) return std::unexpected(*startError);
      consumer_ = std::move(consumer);
      // onStart is copied under the lock and run after it is released, so it may call back into
      // the session.
      hook = onStart;
    }
    if (hook) hook();
    return {};
  }
  std::expected<void, WindowCaptureError> updateResolution(std::int32_t width,
                                                           std::int32_t height) override {
    std::lock_guard guard(lock_);
    calls_.push_back("updateResolution " + std::to_string(width) + "x" + std::to_string(height));
    if (updateError) return std::unexpected(*updateError);
    return {};
  }
  // The consumer is moved out, so a second endSession or a later end() notifies nobody. The
  // notification carries sessionEnded and is made outside the lock.
  std::expected<void, WindowCaptureError> endSession() override {
    std::shared_ptr<WindowCaptureConsuming> consumer;
    {
      std::lock_guard guard(lock_);
      calls_.push_back("endSession");
      consumer = std::move(consumer_);
    }
    if (consumer) consumer->captureEnded(WindowCaptureEndReason::sessionEnded);
    return {};
  }
  // The consumer is copied, not moved, so it keeps receiving further frames. receive runs
  // synchronously on the caller's thread; in the tests that is the session's own poll, through a
  // script action.
  void deliver(CapturedWindowFrame frame) {
    std::shared_ptr<WindowCaptureConsuming> consumer;
    {
      std::lock_guard guard(lock_);
      consumer = consumer_;
    }
    if (consumer) consumer->receive(frame);
  }
  // Simulates capture ending on its own with the given reason. Unlike endSession it is not
  // recorded in calls().
  void end(WindowCaptureEndReason reason) {
    std::shared_ptr<WindowCaptureConsuming> consumer;
    {
      std::lock_guard guard(lock_);
      consumer = std::move(consumer_);
    }
    if (consumer) consumer->captureEnded(reason);
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

  std::optional<WindowCaptureError> startError;
  std::optional<WindowCaptureError> updateError;
  std::function<void()> onStart;

 private:
  std::mutex lock_;
  std::shared_ptr<WindowCaptureConsuming> consumer_;
  std::vector<std::string> calls_;
};

// Encoder consumers whose results are scripted: each complete frame with a pixel buffer
// or not yields `result(frame)`.
class FakeEncoders final : public LiveEncoderConsumerMaking {
 public:
  // Must be set before any frame arrives. It is called on the delivering thread without the lock.
  std::function<EncodedVideoResult(const CapturedWindowFrame&)> result;

  // Records each template and makes one consumer per call. The consumer holds a raw pointer back
  // to this object, so this object must outlive it.
  std::shared_ptr<WindowCaptureConsuming> makeEncoderConsumer(
      const HardwareVideoEncoderConfiguration& configurationTemplate,
      EncodedVideoSink sink) override {
    std::lock_guard guard(lock_);
    templates_.push_back(configurationTemplate);
    return std::make_shared<Consumer>(this, std::move(sink));
  }
  std::vector<HardwareVideoEncoderConfiguration> templates() {
    std::lock_guard guard(lock_);
    return templates_;
  }
  int ended() {
    std::lock_guard guard(lock_);
    return ended_;
  }

 private:
  struct Consumer final : WindowCaptureConsuming {
    Consumer(FakeEncoders* owner, EncodedVideoSink sink) : owner(owner), sink(std::move(sink)) {}
    // The scripted result, a frame or an error, goes straight to the session's sink.
    void receive(const CapturedWindowFrame& frame) override { sink(owner->result(frame)); }
    // Only counts ends, under the owner's lock; the reason is ignored.
    void captureEnded(WindowCaptureEndReason) override {
      std::lock_guard guard(owner->lock_);
      ++owner->ended_;
    }
    FakeEncoders* owner;
    EncodedVideoSink sink;
  };

  std::mutex lock_;
  std::vector<HardwareVideoEncoderConfiguration> templates_;
  int ended_ = 0;
};

class FakeInjector final : public NativeInputInjecting {
 public:
  // Always succeeds. focusError affects only verifyFocusedWindow, which records nothing.
  std::expected<void, InputInjectionError> focusWindow(const CaptureWindowReference&) override {
    return record("focus");
  }
  std::expected<void, InputInjectionError> verifyFocusedWindow(
      const CaptureWindowReference&) override {
    std::lock_guard guard(lock_);
    if (focusError) return std::unexpected(*focusError);
    return {};
  }
  std::expected<void, InputInjectionError> move(ScreenPoint point, std::int32_t,
                                                std::optional<MouseButton>) override {
    // The cast truncates toward zero, so the recorded point shows whole pixels only.
    return record("move " + std::to_string(static_cast<int>(point.x)) + "," +
                  std::to_string(static_cast<int>(point.y)));
  }
  // Echoes the window's own geometry and records nothing.
  std::expected<WindowPlacement, InputInjectionError> placeWindow(
      const CaptureWindowReference& window) override {
    return WindowPlacement{window.originX(), window.originY(), window.width(), window.height()};
  }
  // Always reports posted and records "press" or "release".
  std::expected<InjectionOutcome, InputInjectionError> postButtonEvent(ScreenPoint, MouseButton,
                                                                       bool pressed,
                                                                       std::uint32_t) override {
    return posted(pressed ? "press" : "release");
  }
  std::expected<void, InputInjectionError> releaseButton(MouseButton) override {
    return record("releaseButton");
  }
  std::expected<InjectionOutcome, InputInjectionError> postScrollEvent(ScreenPoint, std::int32_t,
                                                                       std::int32_t,
                                                                       std::uint32_t) override {
    return posted("scroll");
  }
  std::expected<InjectionOutcome, InputInjectionError> postKeyEvent(std::uint16_t, bool pressed,
                                                                    std::uint64_t, bool,
                                                                    std::int32_t) override {
    return posted(pressed ? "keyDown" : "keyUp");
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

  std::optional<InputInjectionError> focusError;

 private:
  std::expected<void, InputInjectionError> record(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
    return {};
  }
  // record() cannot fail, so its result is discarded.
  std::expected<InjectionOutcome, InputInjectionError> posted(std::string call) {
    (void)record(std::move(call));
    return InjectionOutcome::posted;
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

class FakeResizer final : public LiveWindowResizing {
 public:
  // Records "prepare <id>" and then runs onPrepare outside the lock, so the hook may call back
  // into the session.
  void prepare(std::string descriptorID, const CaptureWindowReference&) override {
    std::function<void()> hook;
    {
      std::lock_guard guard(lock_);
      calls_.push_back("prepare " + descriptorID);
      hook = onPrepare;
    }
    if (hook) hook();
  }
  // The call is recorded before the error check, so a failing resize still shows up in calls().
  std::expected<WindowResizeResult, WindowResizeError> resize(std::int64_t width,
                                                              std::int64_t height) override {
    std::lock_guard guard(lock_);
    calls_.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    if (resizeError) return std::unexpected(*resizeError);
    return result;
  }
  // Recorded even when it fails, so tests can see restore was attempted.
  std::expected<void, WindowResizeError> restore() override {
    std::lock_guard guard(lock_);
    calls_.push_back("restore");
    if (restoreError) return std::unexpected(*restoreError);
    return {};
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

  WindowResizeResult result;
  std::optional<WindowResizeError> resizeError;
  std::optional<WindowResizeError> restoreError;
  std::function<void()> onPrepare;

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// A probe with a fixed answer. request() does nothing, so a probe that starts out denied stays
// denied.
class FixedProbe final : public NativePermissionChecking {
 public:
  explicit FixedProbe(bool granted) : granted_(granted) {}
  bool isGranted() const override { return granted_; }
  void request() const override {}

 private:
  bool granted_;
};

// The first probe is always granted; the second answers with the argument.
inline PermissionGate grantedGate(bool accessibility = true) {
  return PermissionGate(std::make_shared<FixedProbe>(true),
                        std::make_shared<FixedProbe>(accessibility));
}

}  // namespace tw::host::testing
