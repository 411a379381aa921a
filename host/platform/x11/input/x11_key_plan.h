// The X key events of one tablet event: the event itself, wrapped in the modifier keys it
// is to carry that are not already down.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tw::platform::x11 {

// Evdev keycodes and their X keycodes: X keycode = evdev code + 8 (the evdev keymap).
inline constexpr std::uint8_t kEvdevToXKeycode = 8;

// The X keycode of a key table code; nullopt when X has none (above 255).
[[nodiscard]] std::optional<std::uint8_t> xKeycodeOf(std::uint16_t keyCode);

struct X11KeyStroke {
  std::uint8_t keycode = 0;  // X keycode
  bool pressed = false;
  friend bool operator==(const X11KeyStroke&, const X11KeyStroke&) = default;
};

// The X keycodes of `modifiers` (key table codes, in pressing order, as
// TabletInputState::modifiersFor gives them) that are to be pressed before an event and
// released after it in reverse: a modifier whose key (left or right) is already down
// (`isDown`, asked with X keycodes, such as one the host user holds) is left alone.
[[nodiscard]] std::vector<std::uint8_t> planModifierWrap(
    std::span<const std::uint16_t> modifiers,
    const std::function<bool(std::uint8_t keycode)>& isDown);

// The key event in its wrap. Empty for a key code that has no X keycode.
[[nodiscard]] std::vector<X11KeyStroke> planKeyStrokes(std::uint16_t keyCode, bool pressed,
                                                       std::span<const std::uint8_t> wrap);

// The X modifier mask (Shift 1, Control 4, Mod1 8, Mod4 64) of wrapped modifier keycodes.
[[nodiscard]] std::uint16_t modifierMask(std::span<const std::uint8_t> wrap);

}  // namespace tw::platform::x11
