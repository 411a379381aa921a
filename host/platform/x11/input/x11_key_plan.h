// The X key events of one tablet key event: the key itself, wrapped in the modifiers its
// flags name that are not already down.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tw::platform::x11 {

// Evdev keycodes and their X keycodes: X keycode = evdev code + 8 (the evdev keymap).
inline constexpr std::uint8_t kEvdevToXKeycode = 8;

struct X11KeyStroke {
  std::uint8_t keycode = 0;  // X keycode
  bool pressed = false;
  friend bool operator==(const X11KeyStroke&, const X11KeyStroke&) = default;
};

// `keyCode` is the key table's Linux key code, `flags` the key event flags of the kit.
// Shift, Control, Option (Alt) and Command (Super) flags press their left key before the
// key and release it after, in reverse order, unless the key itself is that modifier or
// either key of that modifier is already down (`isDown`, asked with X keycodes): a modifier
// held through its own key events stays down. Caps Lock is a toggle and arrives as its own
// key; Function has no X counterpart; both flags are ignored. Empty for a key code that has
// no X keycode.
[[nodiscard]] std::vector<X11KeyStroke> planKeyStrokes(
    std::uint16_t keyCode, bool pressed, std::uint64_t flags,
    const std::function<bool(std::uint8_t keycode)>& isDown);

}  // namespace tw::platform::x11
