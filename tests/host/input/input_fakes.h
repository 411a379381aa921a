// Fakes for the input and resize services: discovery, permission probe, clock, injector,
// size changer, display list and logger, each recording what it was asked.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/capture/window_discovery.h"
#include "host/kit/host_logging.h"
#include "host/kit/input/display_scale_viewport_sizer.h"
#include "host/kit/input/input_clock.h"
#include "host/kit/input/native_input_injecting.h"
#include "host/kit/input/native_window_size_changing.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host::testing {

// Builds a shared, on-screen window reference with the given geometry and identity; the bundle
// identifier and application name are fixed.
inline CaptureWindowReferenceRef makeWindow(double originX, double originY, double width,
                                            double height, std::uint32_t windowID = 77,
                                            std::int32_t processID = 4242) {
  CaptureWindowProperties properties;
  properties.identity = {.windowID = windowID, .processID = processID, .bundleIdentifier = "Test"};
  properties.applicationName = "Test";
  properties.width = width;
  properties.height = height;
  properties.originX = originX;
  properties.originY = originY;
  properties.isOnScreen = true;
  return std::make_shared<CaptureWindowReference>(std::move(properties));
}

// Resolves one descriptor id to the current `window`; null window = gone.
class FakeDiscovery final : public LiveWindowDiscovering {
 public:
  // Discovery always returns an empty list; only resolve is scripted.
  std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError> discover() override {
    return std::vector<HostWindowDescriptor>{};
  }
  std::expected<CaptureWindowReferenceRef, WindowDiscoveryError> resolve(
      std::string_view descriptorID) override {
    // Counted before the checks, so failed lookups count too.
    ++resolveCount;
    if (descriptorID != id || window == nullptr) {
      return std::unexpected(WindowDiscoveryError::windowUnavailable);
    }
    // onResolve runs only on a successful lookup, before the window is returned, so a test can
    // change state in the middle of the call.
    if (onResolve) onResolve();
    return window;
  }
  std::string id = "x11-v1:ns:1:4242:77";
  CaptureWindowReferenceRef window;
  std::function<void()> onResolve;
  int resolveCount = 0;
};

class FakeProbe final : public NativePermissionChecking {
 public:
  // The interface makes this const, so the answer queue and the counter are mutable and each query
  // can still be recorded.
  bool isGranted() const override {
    ++asked;
    if (!answers.empty()) {
      bool answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return granted;
  }
  // request does nothing, so permission changes only through granted or answers.
  void request() const override {}
  bool granted = true;
  mutable std::deque<bool> answers;  // consumed first, then `granted`
  mutable int asked = 0;
};

// Gate whose first probe always grants and whose accessibility probe is the one passed in.
inline PermissionGate gateWith(std::shared_ptr<FakeProbe> accessibility) {
  return PermissionGate(std::make_shared<FakeProbe>(), std::move(accessibility));
}

// Time moves only when someone sleeps.
class FakeClock final : public InputClock {
 public:
  TimePoint now() override { return current; }
  void sleepFor(std::chrono::nanoseconds duration) override {
    sleeps.push_back(duration);
    // The requested duration is recorded exactly and added to the clock in its own tick type;
    // onSleep then runs at the new time.
    current += std::chrono::duration_cast<TimePoint::duration>(duration);
    if (onSleep) onSleep();
  }
  // Starts at the TimePoint epoch.
  TimePoint current{};
  std::vector<std::chrono::nanoseconds> sleeps;
  std::function<void()> onSleep;
};

// Prefixes each line with its level and a colon.
class RecordingLogger final : public HostLogging {
 public:
  void info(std::string_view message) override { lines.push_back("info: " + std::string(message)); }
  void error(std::string_view message) override {
    lines.push_back("error: " + std::string(message));
  }
  std::vector<std::string> lines;
};

// Records every call as one text line; verification answers come from a script.
class FakeInjector final : public NativeInputInjecting {
 public:
  using Result = std::expected<void, InputInjectionError>;
  using Outcome = std::expected<InjectionOutcome, InputInjectionError>;

  Result focusWindow(const CaptureWindowReference&) override {
    calls.push_back("focus");
    // Focus consumes focusResults and succeeds once the queue is empty.
    return next(focusResults);
  }
  Result verifyFocusedWindow(const CaptureWindowReference&) override {
    calls.push_back("verify");
    return next(verifyResults);
  }
  std::expected<WindowPlacement, InputInjectionError> placeWindow(
      const CaptureWindowReference& window) override {
    calls.push_back("place");
    // Placement order: scripted results first, then the fixed placement, then the window's own
    // origin and size.
    if (!placeResults.empty()) {
      auto result = placeResults.front();
      placeResults.pop_front();
      return result;
    }
    if (placement) return *placement;
    return WindowPlacement{window.originX(), window.originY(), window.width(), window.height()};
  }
  Result move(ScreenPoint point, std::int32_t processID,
              std::optional<MouseButton> button) override {
    // move shares postResults with the other posting calls, so one queue orders failures across
    // moves, releases, clicks, scrolls and keys.
    calls.push_back("move " + pointText(point) + " pid " + std::to_string(processID) + " " +
                    buttonText(button));
    return next(postResults);
  }
  Outcome postButtonEvent(ScreenPoint point, MouseButton button, bool pressed,
                          std::uint32_t expectedWindowID) override {
    calls.push_back(std::string(pressed ? "down " : "up ") + buttonText(button) + " " +
                    pointText(point) + " window " + std::to_string(expectedWindowID));
    return outcome();
  }
  Result releaseButton(MouseButton button) override {
    calls.push_back("release " + buttonText(button));
    return next(postResults);
  }
  Outcome postScrollEvent(ScreenPoint point, std::int32_t vertical, std::int32_t horizontal,
                          std::uint32_t expectedWindowID) override {
    calls.push_back("scroll " + std::to_string(vertical) + " " + std::to_string(horizontal) +
                    " at " + pointText(point) + " window " + std::to_string(expectedWindowID));
    return outcome();
  }
  Outcome postKeyEvent(std::uint16_t keyCode, bool pressed, std::uint64_t flags, bool repeat,
                       std::int32_t processID) override {
    char flagText[32];
    // Flags are written in hex, so tests compare modifier bits as text.
    std::snprintf(flagText, sizeof flagText, "0x%llx", static_cast<unsigned long long>(flags));
    calls.push_back(std::string(pressed ? "key down " : "key up ") + std::to_string(keyCode) +
                    " flags " + flagText + (repeat ? " repeat" : "") + " pid " +
                    std::to_string(processID));
    return outcome();
  }

  // Only the posting calls, without focus and verification.
  std::vector<std::string> posts() const {
    std::vector<std::string> out;
    for (const auto& call : calls) {
      // Filters by exact text, dropping only the three bookkeeping calls.
      if (call != "focus" && call != "verify" && call != "place") out.push_back(call);
    }
    return out;
  }

  static std::string buttonText(std::optional<MouseButton> button) {
    if (!button) return "none";
    switch (*button) {
      case MouseButton::left:
        return "left";
      case MouseButton::right:
        return "right";
      case MouseButton::center:
        return "center";
    }
    // Reached only for a value outside the three named buttons.
    return "?";
  }
  static std::string pointText(ScreenPoint point) {
    char text[64];
    // %g keeps whole coordinates short, for example (10,40).
    std::snprintf(text, sizeof text, "(%g,%g)", point.x, point.y);
    return text;
  }

  std::deque<Result> focusResults;   // consumed first; then success
  std::deque<Result> verifyResults;  // consumed first; then `verifyDefault`
  std::deque<Result> postResults;    // consumed first; then success
  // Posting calls that return an outcome answer `dropped` while this is set.
  bool dropPosts = false;
  std::deque<std::expected<WindowPlacement, InputInjectionError>> placeResults;  // first
  std::optional<WindowPlacement> placement;  // then this; absent: the window's own geometry
  Result verifyDefault{};
  std::vector<std::string> calls;

 private:
  // A scripted error wins over dropPosts; otherwise the outcome is posted or dropped.
  Outcome outcome() {
    auto result = next(postResults);
    if (!result) return std::unexpected(result.error());
    return dropPosts ? InjectionOutcome::dropped : InjectionOutcome::posted;
  }
  Result next(std::deque<Result>& results) {
    // The queue's address picks the fallback: only the verify queue falls back to verifyDefault,
    // and the others succeed.
    if (results.empty()) return &results == &verifyResults ? verifyDefault : Result{};
    Result result = results.front();
    results.pop_front();
    return result;
  }
};

// Accepts `acceptedSize` (or the asked size when absent) and can fail on demand.
class FakeChanger final : public NativeWindowSizeChanging {
 public:
  std::expected<WindowSize, WindowResizeError> setBoundWindowSize(
      WindowSize size, const CaptureWindowReference&) override {
    asked.push_back(size);
    // Scripted results bypass both onSet and acceptedSize.
    if (!results.empty()) {
      auto result = results.front();
      results.pop_front();
      return result;
    }
    // onSet sees the asked size before the accepted size is returned.
    if (onSet) onSet(size);
    return acceptedSize.value_or(size);
  }
  // Forgetting the target is only counted.
  void forgetBoundTarget() override { ++forgets; }

  std::vector<WindowSize> asked;
  std::deque<std::expected<WindowSize, WindowResizeError>> results;
  std::optional<WindowSize> acceptedSize;
  std::function<void(WindowSize)> onSet;
  int forgets = 0;
};

class FakeDisplays final : public DisplayListing {
 public:
  // Returns the stored list, so nullopt and an empty vector reach the sizer as separate cases.
  std::optional<std::vector<DisplayDescription>> activeDisplays() override { return displays; }
  std::optional<std::vector<DisplayDescription>> displays;
};

}  // namespace tw::host::testing
