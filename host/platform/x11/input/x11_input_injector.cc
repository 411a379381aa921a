#include "host/platform/x11/input/x11_input_injector.h"

#include <xcb/xtest.h>

#include <cmath>
#include <limits>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/input/x11_hit_test.h"
#include "host/platform/x11/input/x11_key_plan.h"
#include "host/platform/x11/input/x11_window_placement.h"

namespace tw::platform::x11 {
namespace {

using Failure = std::unexpected<host::InputInjectionError>;
using host::InjectionOutcome;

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

X11InputInjector::~X11InputInjector() {
  std::lock_guard lock(mutex_);
  if (connection_ && !connection_->broken()) releaseEverything();
}

X11Connection* X11InputInjector::connection() {
  if (connection_ && !connection_->broken()) return connection_.get();
  connection_.reset();
  grabs_.reset();
  // What was down went with the old connection's server state; nothing is known to be held.
  held_ = {};
  repeatRestore_.clear();
  auto opened = X11Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!opened) return nullptr;
  xcb_connection_t* c = (*opened)->get();
  auto version = fetchReply(c, xcb_test_get_version_reply, xcb_test_get_version(c, 2, 2));
  if (!version) return nullptr;
  atoms_ = X11InputAtoms::intern(c);
  connection_ = std::move(*opened);
  grabs_.emplace(*connection_);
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

// A pointer move, the event that comes 120 times a second, costs no round trip of its own:
// it is sent unchecked (a motion to a point on the root window has nothing the server could
// refuse) and only a broken connection fails it.
bool X11InputInjector::motionTo(host::ScreenPoint point) {
  const auto x = pixel(point.x);
  const auto y = pixel(point.y);
  if (!x || !y) return false;
  xcb_connection_t* c = connection_->get();
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(), *x, *y, 0);
  return xcb_flush(c) > 0 && !connection_->broken();
}

std::vector<std::uint8_t> X11InputInjector::modifierWrap(std::uint64_t flags) {
  const auto modifiers = held_.modifiersFor(flags);
  if (modifiers.empty()) return {};
  xcb_connection_t* c = connection_->get();
  auto keymap = fetchReply(c, xcb_query_keymap_reply, xcb_query_keymap(c));
  return planModifierWrap(modifiers, [&](std::uint8_t keycode) {
    return keymap && ((keymap->keys[keycode / 8] >> (keycode % 8)) & 1);
  });
}

bool X11InputInjector::pressKeys(const std::vector<std::uint8_t>& keycodes) {
  bool ok = true;
  for (std::uint8_t keycode : keycodes) ok = fakeInput(XCB_KEY_PRESS, keycode) && ok;
  return ok;
}

bool X11InputInjector::releaseKeys(const std::vector<std::uint8_t>& keycodes) {
  // Every release is sent even after a failure, so no modifier stays down.
  bool ok = true;
  for (auto it = keycodes.rbegin(); it != keycodes.rend(); ++it) {
    ok = fakeInput(XCB_KEY_RELEASE, *it) && ok;
  }
  return ok;
}

// The key goes down with the server's own repeat of it switched off, so that only the
// tablet's repeat events repeat it, however late its release arrives.
bool X11InputInjector::pressHeldKey(std::uint8_t keycode) {
  xcb_connection_t* c = connection_->get();
  auto control = fetchReply(c, xcb_get_keyboard_control_reply, xcb_get_keyboard_control(c));
  const bool repeats = !control || (control->global_auto_repeat != XCB_AUTO_REPEAT_MODE_OFF &&
                                    ((control->auto_repeats[keycode / 8] >> (keycode % 8)) & 1));
  if (repeats) {
    const std::uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_OFF};
    xcb_change_keyboard_control(c, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
    repeatRestore_.insert(keycode);
  }
  return fakeInput(XCB_KEY_PRESS, keycode);
}

bool X11InputInjector::releaseHeldKey(std::uint16_t keyCode) {
  held_.keyUp(keyCode);
  const auto keycode = xKeycodeOf(keyCode);
  if (!keycode) return false;
  const bool ok = fakeInput(XCB_KEY_RELEASE, *keycode);
  if (repeatRestore_.erase(*keycode) > 0) {
    const std::uint32_t values[] = {*keycode, XCB_AUTO_REPEAT_MODE_ON};
    xcb_change_keyboard_control(connection_->get(), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
    xcb_flush(connection_->get());
  }
  return ok;
}

void X11InputInjector::releaseEverything() {
  const auto keys = held_.keysDown();
  for (std::uint16_t keyCode : keys) (void)releaseHeldKey(keyCode);
  const auto buttons = held_.buttonsDown();
  for (std::uint8_t button : buttons) {
    (void)fakeInput(XCB_BUTTON_RELEASE, button);
    const auto modifiers = held_.buttonUp(button);
    (void)releaseKeys({modifiers.begin(), modifiers.end()});
  }
  held_ = {};
  connection_->sync();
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

std::expected<host::WindowPlacement, host::InputInjectionError> X11InputInjector::placeWindow(
    const host::CaptureWindowReference& window) {
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  if (c == nullptr) {
    logger_->info("Input-Fokusprüfung: phase=resolve_target");
    return Failure(host::InputInjectionError::windowUnavailable);
  }
  const xcb_window_t client = window.identity().windowID;
  // The focus is only of interest while keys are down for the tablet.
  const bool keysDown = !held_.keysDown().empty();
  auto placed = placeClientWindow(*c, window, keysDown);
  if (!placed) {
    logger_->info(placed.error() == host::InputInjectionError::windowNotFocused
                      ? "Input-Fokusprüfung: phase=target_not_on_screen"
                      : "Input-Fokusprüfung: phase=resolve_target");
    return Failure(placed.error());
  }
  lastTarget_ = client;
  if (keysDown && placed->focus && !focusIsWithin(c->get(), *placed->focus, client)) {
    const auto keys = held_.keysDown();
    for (std::uint16_t keyCode : keys) (void)releaseHeldKey(keyCode);
    logger_->info("Input: Fokus an ein anderes Fenster verloren, gehaltene Tasten losgelassen");
  }
  return placed->placement;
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

std::expected<InjectionOutcome, host::InputInjectionError> X11InputInjector::postButtonEvent(
    host::ScreenPoint point, host::MouseButton button, bool pressed,
    std::uint32_t expectedWindowID) {
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  const auto x = pixel(point.x);
  const auto y = pixel(point.y);
  if (c == nullptr || !x || !y) return Failure(host::InputInjectionError::injectionFailed);
  const std::uint8_t detail = xButton(button);
  if (!pressed) {
    if (held_.takeDroppedButton(detail) || !held_.isButtonDown(detail)) {
      return InjectionOutcome::dropped;
    }
    // The press's implicit grab takes the release to the target wherever the pointer is.
    const bool ok =
        fakeInput(XCB_MOTION_NOTIFY, 0, *x, *y) && fakeInput(XCB_BUTTON_RELEASE, detail);
    const auto modifiers = held_.buttonUp(detail);
    const bool released = releaseKeys({modifiers.begin(), modifiers.end()});
    if (!ok || !released) return Failure(host::InputInjectionError::injectionFailed);
    return InjectionOutcome::posted;
  }
  (void)held_.takeDroppedButton(detail);  // a fresh press is asked anew
  bool onTarget = false;
  for (int check = 0; check < kCoveredClickChecks; ++check) {
    if (check > 0) clock_->sleepFor(kCoveredClickPause);
    if (reachesTargetAt(*c, *x, *y, expectedWindowID)) {
      onTarget = true;
      break;
    }
  }
  if (!onTarget) {
    logger_->info("Input-Fokusprüfung: phase=click_target_covered");
    return Failure(host::InputInjectionError::windowNotFocused);
  }
  // This session's own drag holds the pointer; so does the target's own open menu.
  if (!held_.holdsButtons() && grabs_->activelyGrabbed(X11GrabProbe::Device::pointer) &&
      !grabs_->ownPopupMapped(expectedWindowID)) {
    logger_->info("Input: Klick verworfen: reason=active_grab");
    held_.buttonDropped(detail);
    return InjectionOutcome::dropped;
  }
  const auto wrap = held_.holdsButtons() ? std::vector<std::uint8_t>{} : modifierWrap(0);
  bool ok = pressKeys(wrap) && fakeInput(XCB_MOTION_NOTIFY, 0, *x, *y) &&
            fakeInput(XCB_BUTTON_PRESS, detail);
  held_.buttonDown(detail, {wrap.begin(), wrap.end()});
  if (!ok) return Failure(host::InputInjectionError::injectionFailed);
  return InjectionOutcome::posted;
}

std::expected<void, host::InputInjectionError> X11InputInjector::releaseButton(
    host::MouseButton button) {
  std::lock_guard lock(mutex_);
  if (connection() == nullptr) return Failure(host::InputInjectionError::injectionFailed);
  const std::uint8_t detail = xButton(button);
  (void)held_.takeDroppedButton(detail);
  const bool ok = fakeInput(XCB_BUTTON_RELEASE, detail);
  const auto modifiers = held_.buttonUp(detail);
  const bool released = releaseKeys({modifiers.begin(), modifiers.end()});
  if (!ok || !released) return Failure(host::InputInjectionError::injectionFailed);
  return {};
}

std::expected<InjectionOutcome, host::InputInjectionError> X11InputInjector::postScrollEvent(
    host::ScreenPoint point, std::int32_t vertical, std::int32_t horizontal,
    std::uint32_t expectedWindowID) {
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  const auto x = pixel(point.x);
  const auto y = pixel(point.y);
  if (c == nullptr || !x || !y) return Failure(host::InputInjectionError::injectionFailed);
  if (!reachesTargetAt(*c, *x, *y, expectedWindowID)) {
    logger_->info("Input: Scrollen verworfen: reason=scroll_target_covered");
    return InjectionOutcome::dropped;
  }
  // The wheel goes where the pointer is: first to the tablet's point in the window.
  if (!fakeInput(XCB_MOTION_NOTIFY, 0, *x, *y)) {
    return Failure(host::InputInjectionError::injectionFailed);
  }
  // One point is one pixel on X11.
  const ScrollClicks clicks = scroll_.add(vertical, horizontal);
  const auto wrap = held_.holdsButtons() ? std::vector<std::uint8_t>{} : modifierWrap(0);
  bool ok = pressKeys(wrap);
  for (const WheelClicks& wheel : {clicks.vertical, clicks.horizontal}) {
    for (std::int64_t i = 0; ok && i < wheel.count; ++i) {
      ok = fakeInput(XCB_BUTTON_PRESS, wheel.button) && fakeInput(XCB_BUTTON_RELEASE, wheel.button);
    }
  }
  ok = releaseKeys(wrap) && ok;
  if (!ok) return Failure(host::InputInjectionError::injectionFailed);
  return InjectionOutcome::posted;
}

std::expected<InjectionOutcome, host::InputInjectionError> X11InputInjector::postKeyEvent(
    std::uint16_t keyCode, bool pressed, std::uint64_t flags, bool repeatEvent, std::int32_t) {
  std::lock_guard lock(mutex_);
  X11Connection* c = connection();
  if (c == nullptr) return Failure(host::InputInjectionError::injectionFailed);
  // The tablet's modifier keys are only remembered; they go down around its other events.
  if (host::TabletInputState::isModifierKey(keyCode)) {
    held_.setModifier(keyCode, pressed);
    return InjectionOutcome::posted;
  }
  const auto keycode = xKeycodeOf(keyCode);
  if (!keycode) return Failure(host::InputInjectionError::injectionFailed);
  if (!pressed) {
    if (held_.takeDroppedKey(keyCode) || !held_.isKeyDown(keyCode)) {
      return InjectionOutcome::dropped;
    }
    if (!releaseHeldKey(keyCode)) return Failure(host::InputInjectionError::injectionFailed);
    return InjectionOutcome::posted;
  }
  // The tablet's repeats of a dropped press are dropped too; a fresh press is asked anew.
  if (repeatEvent && held_.isKeyDropped(keyCode)) return InjectionOutcome::dropped;
  (void)held_.takeDroppedKey(keyCode);
  const bool repeat = held_.isKeyDown(keyCode);
  if (!repeat) {
    std::vector<std::uint8_t> intended;
    for (std::uint16_t modifier : held_.modifiersFor(flags)) {
      if (auto k = xKeycodeOf(modifier)) intended.push_back(*k);
    }
    if (grabs_->shortcutTaken(*keycode, modifierMask(intended), clock_->now())) {
      logger_->info("Input: Tastendruck verworfen: reason=global_shortcut");
      held_.keyDropped(keyCode);
      return InjectionOutcome::dropped;
    }
    if (!held_.holdsButtons() && grabs_->activelyGrabbed(X11GrabProbe::Device::keyboard) &&
        !grabs_->ownPopupMapped(lastTarget_)) {
      logger_->info("Input: Tastendruck verworfen: reason=active_grab");
      held_.keyDropped(keyCode);
      return InjectionOutcome::dropped;
    }
  }
  const auto wrap = modifierWrap(flags);
  bool ok = pressKeys(wrap);
  if (repeat) {
    // A repeat is a release and a press of the key that is down, as the server sends it.
    ok = fakeInput(XCB_KEY_RELEASE, *keycode) && fakeInput(XCB_KEY_PRESS, *keycode) && ok;
  } else {
    ok = pressHeldKey(*keycode) && ok;
    held_.keyDown(keyCode);
  }
  ok = releaseKeys(wrap) && ok;
  if (!ok) return Failure(host::InputInjectionError::injectionFailed);
  return InjectionOutcome::posted;
}

}  // namespace tw::platform::x11
