#include "host/platform/x11/input/x11_key_plan.h"

#include <array>

#include "host/kit/input/key_table.h"

namespace tw::platform::x11 {
namespace {

struct ModifierKeys {
  std::uint64_t flag;
  std::uint16_t left;  // Linux key codes
  std::uint16_t right;
};

// Pressed in this order, released in reverse. Command is Super on X11.
constexpr std::array<ModifierKeys, 4> kModifiers{{
    {host::keyFlagShift, 42, 54},      // KEY_LEFTSHIFT, KEY_RIGHTSHIFT
    {host::keyFlagControl, 29, 97},    // KEY_LEFTCTRL, KEY_RIGHTCTRL
    {host::keyFlagOption, 56, 100},    // KEY_LEFTALT, KEY_RIGHTALT
    {host::keyFlagCommand, 125, 126},  // KEY_LEFTMETA, KEY_RIGHTMETA
}};

constexpr std::uint16_t kLargestXKeycode = 255;

std::uint8_t xKeycode(std::uint16_t code) {
  return static_cast<std::uint8_t>(code + kEvdevToXKeycode);
}

}  // namespace

std::vector<X11KeyStroke> planKeyStrokes(std::uint16_t keyCode, bool pressed, std::uint64_t flags,
                                         const std::function<bool(std::uint8_t)>& isDown) {
  if (keyCode + kEvdevToXKeycode > kLargestXKeycode) return {};
  std::vector<std::uint8_t> wrap;
  for (const ModifierKeys& modifier : kModifiers) {
    if ((flags & modifier.flag) == 0) continue;
    if (keyCode == modifier.left || keyCode == modifier.right) continue;
    if (isDown(xKeycode(modifier.left)) || isDown(xKeycode(modifier.right))) continue;
    wrap.push_back(xKeycode(modifier.left));
  }
  std::vector<X11KeyStroke> strokes;
  strokes.reserve(wrap.size() * 2 + 1);
  for (std::uint8_t keycode : wrap) strokes.push_back({keycode, true});
  strokes.push_back({xKeycode(keyCode), pressed});
  for (auto it = wrap.rbegin(); it != wrap.rend(); ++it) strokes.push_back({*it, false});
  return strokes;
}

}  // namespace tw::platform::x11
