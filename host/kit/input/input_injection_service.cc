#include "host/kit/input/input_injection_service.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

#include "host/kit/input/key_table.h"
#include "host/kit/input/live_input_event.h"

namespace tw::host {
namespace {

constexpr auto kFocusDeadline = std::chrono::milliseconds(500);
constexpr int kFocusAttemptLimit = 50;
constexpr auto kFocusRetryPause = std::chrono::milliseconds(10);
constexpr double kCoordinateFullScale = 65535.0;
constexpr std::int64_t kMillipointsPerPoint = 1000;
constexpr std::uint16_t kCentre = 32768;  // of the 16-bit pointer coordinates

using Failure = std::unexpected<InputInjectionError>;

}  // namespace

struct InputInjectionService::State {
  PermissionGate gate;
  std::shared_ptr<LiveWindowDiscovering> discovery;
  std::shared_ptr<NativeInputInjecting> injector;
  std::string descriptorID;
  std::string sessionID;
  std::shared_ptr<InputClock> clock;

  std::mutex lock;  // serialises every operation
  std::optional<std::uint64_t> lastSequence;
  std::set<MouseButton> heldButtons;
  std::map<std::uint16_t, std::uint16_t> heldKeys;  // HID usage -> key code used
  ScreenPoint lastPoint;
  // The tablet's last pointer position, in its 16-bit coordinates; scroll goes there.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> lastTabletPoint;
  CaptureWindowReferenceRef target;  // resolved once, on first use
  std::optional<std::int32_t> lastProcessID;
  std::optional<std::uint32_t> lastWindowID;
  std::int64_t scrollRemainderX = 0;
  std::int64_t scrollRemainderY = 0;

  bool accessibilityGranted() const { return gate.accessibility().isGranted(); }

  // The selected window is looked up once per session; later events only re-check it
  // through the injector, which costs a constant few requests whatever else is open.
  std::expected<CaptureWindowReferenceRef, InputInjectionError> resolveWindow() {
    if (target) return target;
    auto window = discovery->resolve(descriptorID);
    if (!window || *window == nullptr) return Failure(InputInjectionError::windowUnavailable);
    target = *window;
    return target;
  }

  // Runs `attempt` until it succeeds, fails with anything but windowNotFocused, or the
  // focus budget (500 ms, 50 attempts) is spent. `attempt` sees whether the window was
  // already focused during this call and may set it; the flag carries into later attempts
  // only when the attempt failed for focus.
  template <class Attempt>
  auto retryingFocus(Attempt&& attempt) -> std::invoke_result_t<Attempt&, bool&> {
    const auto deadline = clock->now() + kFocusDeadline;
    bool focused = false;
    for (int attempts = 0;; ++attempts) {
      bool f = focused;
      auto result = attempt(f);
      if (result) return result;
      if (result.error() != InputInjectionError::windowNotFocused) return result;
      if (attempts + 1 >= kFocusAttemptLimit || clock->now() >= deadline) return result;
      clock->sleepFor(kFocusRetryPause);
      focused = f;
    }
  }

  // Focuses before verifying when `focusFirst` (a button press), else only when the
  // verification finds the window unfocused; once focused, only verifies.
  std::expected<void, InputInjectionError> ensureFocus(const CaptureWindowReference& window,
                                                       bool focusFirst, bool& f) {
    if (focusFirst && !f) {
      if (auto focus = injector->focusWindow(window); !focus) return focus;
      f = true;
    }
    auto verified = injector->verifyFocusedWindow(window);
    if (verified) return {};
    if (verified.error() != InputInjectionError::windowNotFocused || f) return verified;
    if (auto focus = injector->focusWindow(window); !focus) return focus;
    f = true;
    return injector->verifyFocusedWindow(window);
  }

  static std::expected<ScreenPoint, InputInjectionError> map(const WindowPlacement& placement,
                                                             std::uint16_t x, std::uint16_t y) {
    const double width = placement.width;
    const double height = placement.height;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
      return Failure(InputInjectionError::windowUnavailable);
    }
    // 0 lands on the window's first point, 65,535 on its last.
    return ScreenPoint{placement.originX + std::max(width - 1, 0.0) * x / kCoordinateFullScale,
                       placement.originY + std::max(height - 1, 0.0) * y / kCoordinateFullScale};
  }

  std::expected<void, InputInjectionError> injectPointer(const PointerInputEvent& event,
                                                         const CaptureWindowReference& window,
                                                         const WindowPlacement& placement) {
    const auto point = map(placement, event.x, event.y);
    if (!point) return Failure(point.error());
    lastPoint = *point;
    lastTabletPoint = std::pair{event.x, event.y};
    if (!event.button || !event.pressed) {
      std::optional<MouseButton> held;
      if (!heldButtons.empty()) held = *heldButtons.begin();
      return injector->move(*point, window.identity().processID, held);
    }
    auto posted = injector->postButtonEvent(*point, *event.button, *event.pressed,
                                            window.identity().windowID);
    if (!posted) return Failure(posted.error());
    if (!*event.pressed) {
      heldButtons.erase(*event.button);
    } else if (*posted == InjectionOutcome::posted) {
      heldButtons.insert(*event.button);
    }
    return {};
  }

  std::expected<void, InputInjectionError> injectScroll(const ScrollInputEvent& event,
                                                        const CaptureWindowReference& window,
                                                        const WindowPlacement& placement) {
    const std::int64_t sumX = scrollRemainderX + event.deltaXMillipoints;
    const std::int64_t sumY = scrollRemainderY + event.deltaYMillipoints;
    // Truncating division: the remainder keeps the sign of the sum.
    const std::int64_t remainderX = sumX % kMillipointsPerPoint;
    const std::int64_t remainderY = sumY % kMillipointsPerPoint;
    const bool nothingWhole = sumX > -kMillipointsPerPoint && sumX < kMillipointsPerPoint &&
                              sumY > -kMillipointsPerPoint && sumY < kMillipointsPerPoint;
    if (!nothingWhole) {
      // Where the tablet's pointer last was, the window's centre before it was anywhere.
      const auto [x, y] = lastTabletPoint.value_or(std::pair{kCentre, kCentre});
      const auto point = map(placement, x, y);
      if (!point) return Failure(point.error());
      // The remainders are kept only once the whole points were posted, so a failed event
      // loses nothing.
      auto posted = injector->postScrollEvent(
          *point, static_cast<std::int32_t>(sumY / kMillipointsPerPoint),
          static_cast<std::int32_t>(sumX / kMillipointsPerPoint), window.identity().windowID);
      if (!posted) return Failure(posted.error());
    }
    scrollRemainderX = remainderX;
    scrollRemainderY = remainderY;
    return {};
  }

  std::expected<void, InputInjectionError> injectKey(const KeyboardInputEvent& event,
                                                     std::int32_t processID) {
    auto code = keyCodeForHIDUsage(event.usbHIDUsage);
    if (!code) return Failure(InputInjectionError::unsupportedKey);
    auto posted = injector->postKeyEvent(*code, event.pressed, keyEventFlags(event.modifiers),
                                         event.repeatEvent, processID);
    if (!posted) return Failure(posted.error());
    if (!event.pressed) {
      heldKeys.erase(event.usbHIDUsage);
    } else if (*posted == InjectionOutcome::posted) {
      heldKeys[event.usbHIDUsage] = *code;
    }
    return {};
  }

  std::expected<void, InputInjectionError> inject(const LiveInputEvent& event,
                                                  const CaptureWindowReference& window,
                                                  const WindowPlacement& placement) {
    if (const auto* pointer = std::get_if<PointerInputEvent>(&event.value)) {
      return injectPointer(*pointer, window, placement);
    }
    if (const auto* scroll = std::get_if<ScrollInputEvent>(&event.value)) {
      return injectScroll(*scroll, window, placement);
    }
    return injectKey(std::get<KeyboardInputEvent>(event.value), window.identity().processID);
  }

  // Key presses and clicks need the window focused; pointer moves, scrolls and releases do
  // not, so the tablet's pointer never takes the focus from the host user and a release
  // always goes out.
  static bool needsFocus(const LiveInputEvent& event) {
    if (const auto* key = std::get_if<KeyboardInputEvent>(&event.value)) return key->pressed;
    const auto* pointer = std::get_if<PointerInputEvent>(&event.value);
    return pointer != nullptr && pointer->button && pointer->pressed && *pointer->pressed;
  }

  std::expected<void, InputInjectionError> attemptEvent(const LiveInputEvent& event, bool& f) {
    auto window = resolveWindow();
    if (!window) return Failure(window.error());
    if (!accessibilityGranted()) return Failure(InputInjectionError::accessibilityRequired);
    auto placement = injector->placeWindow(**window);
    if (!placement) return Failure(placement.error());
    if (needsFocus(event)) {
      const bool isPress = std::holds_alternative<PointerInputEvent>(event.value);
      if (auto focus = ensureFocus(**window, isPress, f); !focus) return focus;
      if (!accessibilityGranted()) return Failure(InputInjectionError::accessibilityRequired);
    }
    if (auto injected = inject(event, **window, *placement); !injected) return injected;
    lastSequence = event.sequence();
    lastProcessID = (*window)->identity().processID;
    lastWindowID = (*window)->identity().windowID;
    return {};
  }

  void releaseHeld() {
    // A release goes out even when the window has gone or is covered: it is sent where
    // the pointer is, without the click target check, and one failed release does not
    // keep the others held.
    if (lastProcessID && accessibilityGranted()) {
      for (MouseButton button : heldButtons) (void)injector->releaseButton(button);
      for (const auto& [usage, code] : heldKeys) {
        (void)injector->postKeyEvent(code, false, 0, false, *lastProcessID);
      }
    }
    heldButtons.clear();
    heldKeys.clear();
  }
};

InputInjectionService::InputInjectionService(PermissionGate permissionGate,
                                             std::shared_ptr<LiveWindowDiscovering> discovery,
                                             std::shared_ptr<NativeInputInjecting> injector,
                                             std::string descriptorID, std::string sessionID,
                                             std::shared_ptr<InputClock> clock)
    : state_(new State{.gate = std::move(permissionGate),
                       .discovery = std::move(discovery),
                       .injector = std::move(injector),
                       .descriptorID = std::move(descriptorID),
                       .sessionID = std::move(sessionID),
                       .clock = std::move(clock)}) {}

InputInjectionService::~InputInjectionService() { releaseAll(); }

std::expected<CaptureWindowReferenceRef, InputInjectionError>
InputInjectionService::activateTarget() {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  return s.retryingFocus(
      [&](bool& f) -> std::expected<CaptureWindowReferenceRef, InputInjectionError> {
        // The session starts with the window as the discovery knows it now.
        s.target = nullptr;
        auto window = s.resolveWindow();
        if (!window) return window;
        if (!s.accessibilityGranted()) return Failure(InputInjectionError::accessibilityRequired);
        if (!f) {
          if (auto focus = s.injector->focusWindow(**window); !focus) return Failure(focus.error());
          f = true;
        }
        if (auto verified = s.injector->verifyFocusedWindow(**window); !verified) {
          return Failure(verified.error());
        }
        return window;
      });
}

std::expected<void, InputInjectionError> InputInjectionService::handle(
    const nlohmann::json& document) {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  auto event = LiveInputEvent::decode(document, s.sessionID);
  if (!event) return Failure(event.error());
  if (s.lastSequence && *s.lastSequence >= event->sequence()) {
    return Failure(InputInjectionError::outOfOrder);
  }
  return s.retryingFocus([&](bool& f) { return s.attemptEvent(*event, f); });
}

void InputInjectionService::releaseAll() {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  s.releaseHeld();
}

}  // namespace tw::host
