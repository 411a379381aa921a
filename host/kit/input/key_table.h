// Which keys the tablet may press, and the key code each one is injected with.
#pragma once

#include <cstdint>
#include <optional>

namespace tw::host {

// The key code of a USB HID usage (keyboard page) is its Linux input event code
// (KEY_A, KEY_LEFTSHIFT, ...): the one table of the 77 supported keys. An X server
// with the evdev keymap adds 8 to get its keycode. nullopt: the key is not supported.
[[nodiscard]] std::optional<std::uint16_t> keyCodeForHIDUsage(std::uint16_t usage);

// Number of usages the table holds.
inline constexpr int kSupportedKeyCount = 77;

// Event flags of a key event, one bit per modifier the tablet reports as held.
enum KeyEventFlag : std::uint64_t {
  keyFlagCapsLock = 0x10000,
  keyFlagShift = 0x20000,
  keyFlagControl = 0x40000,
  keyFlagOption = 0x80000,
  keyFlagCommand = 0x100000,
  keyFlagFunction = 0x800000,
};

// The flags of a keyboard event's modifier bits: bit 0 Shift, 1 Control, 2 Option,
// 3 Command, 4 Caps Lock, 5 Function; bits 6 and 7 are ignored.
[[nodiscard]] std::uint64_t keyEventFlags(std::uint8_t modifiers);

}  // namespace tw::host
