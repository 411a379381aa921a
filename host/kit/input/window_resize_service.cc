/*
 * Implements window resize over a hidden State guarded by one mutex. prepare drops the changer's
 * binding and records the descriptor and the window's starting size. resize checks the viewport,
 * resolves the window again through discovery, lets the viewport sizer choose a target in points
 * and asks the changer to apply it. restore asks for the original size back only if a resize
 * succeeded, polls until the window shows that size or a deadline passes, and then forgets the
 * window whatever the outcome. Accessibility permission is checked before every size change.
 */
#include "host/kit/input/window_resize_service.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tw::host {
namespace {

constexpr std::int64_t kViewportMinimum = 1;
constexpr std::int64_t kViewportMaximum = 16384;
// The restore confirmation waits at most 400 ms, sleeping 20 ms between passes.
constexpr auto kRestoreDeadline = std::chrono::milliseconds(400);
constexpr auto kRestorePause = std::chrono::milliseconds(20);
// Sizes that differ by less than one point on each axis count as equal, which absorbs fractional
// point sizes.
constexpr double kSizeTolerance = 1.0;

using Failure = std::unexpected<WindowResizeError>;

// A size in points for a log line: cut toward zero to a whole number.
std::string whole(double value) {
  // Non-finite values log as "0".
  if (!std::isfinite(value)) return "0";
  double cut = std::trunc(value);
  constexpr double kLimit = 9.0e18;
  // Values beyond ±9e18 would overflow the int64 cast, so they also log as "0". Otherwise the
  // value is cut toward zero: 1279.7 logs as 1279 and -3.5 as -3.
  if (cut > kLimit || cut < -kLimit) return "0";
  return std::to_string(static_cast<std::int64_t>(cut));
}

std::string sizeText(WindowSize size) { return whole(size.width) + "x" + whole(size.height); }

WindowSize sizeOf(const CaptureWindowReference& window) {
  return {window.width(), window.height()};
}

// The comparison is strict: 1279.2 against 1280 matches, but 1279.0 against 1280 does not.
bool matches(WindowSize observed, WindowSize expected) {
  return std::abs(observed.width - expected.width) < kSizeTolerance &&
         std::abs(observed.height - expected.height) < kSizeTolerance;
}

}  // namespace

struct WindowResizeService::State {
  PermissionGate gate;
  std::shared_ptr<LiveWindowDiscovering> discovery;
  std::shared_ptr<NativeWindowSizeChanging> changer;
  std::shared_ptr<ClientViewportSizing> viewportSizer;
  std::shared_ptr<HostLogging> logger;
  std::shared_ptr<InputClock> clock;

  std::mutex lock;  // serialises every operation
  // Set by prepare and cleared by restore; while it is absent, resize answers invalidSize and
  // restore does nothing.
  std::optional<std::string> descriptorID;
  std::optional<WindowSize> originalSize;
  // True only after a setBoundWindowSize has succeeded since prepare; otherwise restore skips the
  // size request entirely.
  bool didResize = false;

  // Requires descriptorID to be set, because it is dereferenced. A failed lookup and a null
  // reference both become windowUnavailable.
  std::expected<CaptureWindowReferenceRef, WindowResizeError> resolveWindow() {
    auto window = discovery->resolve(*descriptorID);
    if (!window || *window == nullptr) return Failure(WindowResizeError::windowUnavailable);
    return *window;
  }

  // Each pass resolves the window afresh and checks accessibility again. The request is sent once,
  // and the size is then read back through a new resolve. A windowUnavailable from the changer
  // does not end the loop: the request is simply tried again on the next pass. Any other changer
  // error returns at once.
  std::expected<void, WindowResizeError> restorePasses(WindowSize original) {
    const auto deadline = clock->now() + kRestoreDeadline;
    bool requested = false;
    for (;;) {
      auto window = resolveWindow();
      if (!window) return Failure(window.error());
      // Holds the last size seen, so that the timeout log reports what the window actually showed.
      WindowSize observed = sizeOf(**window);
      if (!gate.accessibility().isGranted()) {
        return Failure(WindowResizeError::accessibilityRequired);
      }
      if (!requested) {
        auto applied = changer->setBoundWindowSize(original, **window);
        if (applied) {
          logger->info("Fenstergröße: Restore angefordert " + sizeText(original) + ", AX " +
                       sizeText(*applied));
          requested = true;
        } else if (applied.error() != WindowResizeError::windowUnavailable) {
          return Failure(applied.error());
        }
      }
      if (requested) {
        auto again = resolveWindow();
        if (!again) return Failure(again.error());
        if (matches(sizeOf(**again), original)) {
          logger->info("Fenstergröße: Ausgangsgröße " + sizeText(original) + " wiederhergestellt");
          return {};
        }
        observed = sizeOf(**again);
      }
      // The pause comes before the deadline check. If time only advances by these pauses, the 20th
      // pause reaches the 400 ms deadline, so the service gives up after 20 passes.
      clock->sleepFor(kRestorePause);
      if (clock->now() >= deadline) {
        logger->error(std::string("Fenstergröße: Restore-Frist überschritten, angefordert=") +
                      (requested ? "true" : "false") + ", Ziel " + sizeText(original) +
                      ", beobachtet " + sizeText(observed));
        return Failure(WindowResizeError::restoreFailed);
      }
    }
  }
};

WindowResizeService::WindowResizeService(PermissionGate permissionGate,
                                         std::shared_ptr<LiveWindowDiscovering> discovery,
                                         std::shared_ptr<NativeWindowSizeChanging> changer,
                                         std::shared_ptr<ClientViewportSizing> viewportSizer,
                                         std::shared_ptr<HostLogging> logger,
                                         std::shared_ptr<InputClock> clock)
    : state_(new State{.gate = std::move(permissionGate),
                       .discovery = std::move(discovery),
                       .changer = std::move(changer),
                       .viewportSizer = std::move(viewportSizer),
                       .logger = std::move(logger),
                       .clock = std::move(clock)}) {}

WindowResizeService::~WindowResizeService() = default;

void WindowResizeService::prepare(std::string descriptorID, const CaptureWindowReference& window) {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  // Dropping the binding first makes the changer bind anew to this window on its next use. An
  // earlier prepared window is not restored.
  s.changer->forgetBoundTarget();
  s.descriptorID = std::move(descriptorID);
  // The starting size comes from the reference passed in; it is not resolved again here.
  s.originalSize = sizeOf(window);
  s.logger->info("Fenstergröße: Ausgangsgröße " + sizeText(*s.originalSize) + " erfasst");
  s.didResize = false;
}

std::expected<WindowResizeResult, WindowResizeError> WindowResizeService::resize(
    std::int64_t width, std::int64_t height) {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  // For example, a width of 0 or 16385 fails with invalidSize before any window lookup.
  if (width < kViewportMinimum || width > kViewportMaximum || height < kViewportMinimum ||
      height > kViewportMaximum) {
    return Failure(WindowResizeError::invalidSize);
  }
  // A resize before prepare, or after restore, also reports invalidSize.
  if (!s.descriptorID || !s.originalSize) return Failure(WindowResizeError::invalidSize);
  auto window = s.resolveWindow();
  if (!window) return Failure(window.error());
  const ClientViewportSizingResult sizing =
      s.viewportSizer->sizing({static_cast<double>(width), static_cast<double>(height)}, **window);
  // Checked after sizing but before the changer is touched, so a missing permission leaves the
  // window unchanged.
  if (!s.gate.accessibility().isGranted()) {
    return Failure(WindowResizeError::accessibilityRequired);
  }
  WindowSize applied;
  if (auto changed = s.changer->setBoundWindowSize(sizing.size, **window)) {
    applied = *changed;
    // Only a successful change arms the restore; a refused change leaves didResize as it was.
    s.didResize = true;
  } else if (changed.error() == WindowResizeError::windowUnavailable ||
             changed.error() == WindowResizeError::resizeRejected) {
    // A refused change still answers, with the size the window has.
    applied = sizeOf(**window);
  } else {
    // Errors other than the two above, such as accessibilityRequired, end the resize.
    return Failure(changed.error());
  }
  // The capture size is floor(scale × applied) on each axis. For example, scale 2 and an applied
  // size of 640.5×480 give 1281×960.
  return WindowResizeResult{.targetSize = sizing.size,
                            .appliedSize = applied,
                            .captureSize = {std::floor(sizing.scale * applied.width),
                                            std::floor(sizing.scale * applied.height)}};
}

std::expected<void, WindowResizeError> WindowResizeService::restore() {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  // Without a prepared window, restore succeeds and does nothing.
  if (!s.descriptorID || !s.originalSize) return {};
  std::expected<void, WindowResizeError> outcome;
  if (s.didResize) outcome = s.restorePasses(*s.originalSize);
  // Cleanup runs even when the restore failed, so the next resize needs a new prepare.
  s.changer->forgetBoundTarget();
  s.descriptorID.reset();
  s.originalSize.reset();
  return outcome;
}

}  // namespace tw::host
