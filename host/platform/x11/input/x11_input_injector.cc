#include "host/platform/x11/input/x11_input_injector.h"

#include <xcb/xtest.h>

#include <cmath>
#include <limits>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/input/x11_key_plan.h"
#include "host/platform/x11/input/x11_topmost_window.h"

namespace tw::platform::x11 {
namespace {

using Failure = std::unexpected<host::InputInjectionError>;

std::uint8_t xButton(host::MouseButton button) {
  switch (button) {
    case host::MouseButton::left:
      return 1;
    case host::MouseButton::center:
      return 2;
    case host::MouseButton::right:
      return 3;
  }
  return 1;
}

// The pixel that contains a point; nullopt outside X's coordinate range.
std::optional<std::int16_t> pixel(double coordinate) {
  if (!std::isfinite(coordinate)) return std::nullopt;
  const double floored = std::floor(coordinate);
  if (floored < std::numeric_limits<std::int16_t>::min() ||
      floored > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(floored);
}

}  // namespace

X11InputInjector::X11InputInjector(std::shared_ptr<host::HostLogging> logger,
                                   std::shared_ptr<host::InputClock> clock, std::string displayName)
    : logger_(std::move(logger)), clock_(std::move(clock)), displayName_(std::move(displayName)) {}

X11Connection* X11InputInjector::connection() {
  if (connection_ && !connection_->broken()) return connection_.get();
  connection_.reset();
  auto opened = X11Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!opened) return nullptr;
  xcb_connection_t* c = (*opened)->get();
  auto version = fetchReply(c, xcb_test_get_version_reply, xcb_test_get_version(c, 2, 2));
  if (!version) return nullptr;
  atoms_ = X11InputAtoms::intern(c);
  connection_ = std::move(*opened);
  return connection_.get();
}

bool X11InputInjector::fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x,
                                 std::int16_t y) {
  xcb_connection_t* c = connection_->get();
  auto cookie = xcb_test_fake_input_checked(
      c, type, detail, XCB_CURRENT_TIME,
      type == XCB_MOTION_NOTIFY ? connection_->root() : xcb_window_t{XCB_WINDOW_NONE}, x, y, 0);
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  const bool ok = error == nullptr;
  std::free(error);
  return ok;
}

bool X11InputInjector::motionTo(host::ScreenPoint point) {
  const auto x = pixel(point.x);
  const auto y = pixel(point.y);
  return x && y && fakeInput(XCB_MOTION_NOTIFY, 0, *x, *y);
}

std::expected<void, host::InputInjectionError> X11InputInjector::focusWindow(
    const host::CaptureWindowReference& window) {
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  if (c == nullptr) {
    logger_->info("Input-Fokusprüfung: phase=resolve_target");
    return Failure(host::InputInjectionError::windowNotFocused);
  }
  return focusClientWindow(*c, atoms_, window, *logger_);
}

std::expected<void, host::InputInjectionError> X11InputInjector::verifyFocusedWindow(
    const host::CaptureWindowReference& window) {
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  if (c == nullptr) {
    logger_->info("Input-Fokusprüfung: phase=focused_window_query");
    return Failure(host::InputInjectionError::windowNotFocused);
  }
  return verifyClientWindowFocus(*c, window, *logger_);
}

std::expected<void, host::InputInjectionError> X11InputInjector::move(
    host::ScreenPoint point, std::int32_t, std::optional<host::MouseButton>) {
  // A button held through XTEST stays down in the server, so this motion is a drag then.
  std::lock_guard lock(mutex_);
  if (connection() == nullptr || !motionTo(point)) {
    return Failure(host::InputInjectionError::injectionFailed);
  }
  return {};
}

std::expected<void, host::InputInjectionError> X11InputInjector::postButtonEvent(
    host::ScreenPoint point, host::MouseButton button, bool pressed,
    std::uint32_t expectedWindowID) {
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  const auto x = pixel(point.x);
  const auto y = pixel(point.y);
  if (c == nullptr || !x || !y) return Failure(host::InputInjectionError::injectionFailed);
  bool onTarget = false;
  for (int check = 0; check < kCoveredClickChecks; ++check) {
    if (check > 0) clock_->sleepFor(kCoveredClickPause);
    if (topmostClientAt(*c, *x, *y) == expectedWindowID) {
      onTarget = true;
      break;
    }
  }
  if (!onTarget) {
    logger_->info("Input-Fokusprüfung: phase=click_target_covered");
    return Failure(host::InputInjectionError::windowNotFocused);
  }
  if (!fakeInput(XCB_MOTION_NOTIFY, 0, *x, *y) ||
      !fakeInput(pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, xButton(button))) {
    return Failure(host::InputInjectionError::injectionFailed);
  }
  return {};
}

std::expected<void, host::InputInjectionError> X11InputInjector::releaseButton(
    host::MouseButton button) {
  std::lock_guard lock(mutex_);
  if (connection() == nullptr || !fakeInput(XCB_BUTTON_RELEASE, xButton(button))) {
    return Failure(host::InputInjectionError::injectionFailed);
  }
  return {};
}

std::expected<void, host::InputInjectionError> X11InputInjector::postScrollEvent(
    std::int32_t vertical, std::int32_t horizontal) {
  std::lock_guard lock(mutex_);
  if (connection() == nullptr) return Failure(host::InputInjectionError::injectionFailed);
  // One point is one pixel on X11.
  const ScrollClicks clicks = scroll_.add(vertical, horizontal);
  bool ok = true;
  for (const WheelClicks& wheel : {clicks.vertical, clicks.horizontal}) {
    for (std::int64_t i = 0; ok && i < wheel.count; ++i) {
      ok = fakeInput(XCB_BUTTON_PRESS, wheel.button) && fakeInput(XCB_BUTTON_RELEASE, wheel.button);
    }
  }
  if (!ok) return Failure(host::InputInjectionError::injectionFailed);
  return {};
}

std::expected<void, host::InputInjectionError> X11InputInjector::postKeyEvent(std::uint16_t keyCode,
                                                                              bool pressed,
                                                                              std::uint64_t flags,
                                                                              bool, std::int32_t) {
  // A repeat is one more press of a key that is down, which is how X shows a repeat too.
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  if (c == nullptr) return Failure(host::InputInjectionError::injectionFailed);
  auto keymap = fetchReply(c->get(), xcb_query_keymap_reply, xcb_query_keymap(c->get()));
  if (!keymap) return Failure(host::InputInjectionError::injectionFailed);
  const auto isDown = [&](std::uint8_t keycode) {
    return (keymap->keys[keycode / 8] >> (keycode % 8)) & 1;
  };
  const auto strokes = planKeyStrokes(keyCode, pressed, flags, isDown);
  if (strokes.empty()) return Failure(host::InputInjectionError::injectionFailed);
  // Every stroke is sent even after a failure, so no wrapping modifier stays down.
  bool ok = true;
  for (const X11KeyStroke& stroke : strokes) {
    ok = fakeInput(stroke.pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, stroke.keycode) && ok;
  }
  if (!ok) return Failure(host::InputInjectionError::injectionFailed);
  return {};
}

}  // namespace tw::platform::x11
