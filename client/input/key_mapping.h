// Keys as the host wants them: the physical key, never the layout's character. On X11 a key
// event's native scan code is the X keycode, which is the Linux input event code plus 8; the
// event code names a physical key, and the USB HID usage tables name the same keys.
#pragma once

#include <cstdint>
#include <optional>

namespace tw::client {

// The USB HID usage (keyboard page) of a Linux input event code (KEY_A, KEY_LEFTSHIFT, ...);
// nullopt for codes that have no keyboard-page usage.
[[nodiscard]] std::optional<std::uint16_t> hidUsageForEvdevCode(std::uint16_t code);

// The usage of an X keycode (evdev keymap: keycode = event code + 8).
[[nodiscard]] std::optional<std::uint16_t> hidUsageForX11Keycode(std::uint32_t keycode);

// Modifiers held while a key goes down, as the viewer's toolkit reports them.
struct HeldModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;    // Option on the host's keyboard model
  bool super = false;  // Command
  bool capsLock = false;
};

// The keyboard event's modifier bits: 0 Shift, 1 Control, 2 Option, 3 Command, 4 Caps Lock.
[[nodiscard]] std::uint8_t modifierBits(const HeldModifiers& held);

// X11 core state bits (ShiftMask, LockMask, ControlMask, Mod1 = Alt, Mod4 = Super).
[[nodiscard]] HeldModifiers modifiersFromX11State(std::uint32_t state);

struct KeyInput {
  std::uint16_t usage = 0;
  bool pressed = false;
  std::uint8_t modifiers = 0;
  bool repeat = false;
};

// The event to send for a key, or nullopt when it must be dropped: a keycode without a usage,
// or a usage the host does not inject (one such key would end the session).
[[nodiscard]] std::optional<KeyInput> keyInputForX11Keycode(std::uint32_t keycode, bool pressed,
                                                            const HeldModifiers& held, bool repeat);

}  // namespace tw::client
