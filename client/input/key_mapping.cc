#include "client/input/key_mapping.h"

#include <array>
#include <utility>

#include "client/session/supported_keys.h"

namespace tw::client {
namespace {

// Linux input event code -> USB HID usage (keyboard page, HID Usage Tables section 10), with
// the names of <linux/input-event-codes.h>. Where two usages share one code (non-US # and
// backslash both give KEY_BACKSLASH) the US key's usage is taken.
constexpr std::pair<std::uint16_t, std::uint16_t> kEvdevToHid[] = {
    {1, 41},     // ESC
    {2, 30},     // 1
    {3, 31},     // 2
    {4, 32},     // 3
    {5, 33},     // 4
    {6, 34},     // 5
    {7, 35},     // 6
    {8, 36},     // 7
    {9, 37},     // 8
    {10, 38},    // 9
    {11, 39},    // 0
    {12, 45},    // MINUS
    {13, 46},    // EQUAL
    {14, 42},    // BACKSPACE
    {15, 43},    // TAB
    {16, 20},    // Q
    {17, 26},    // W
    {18, 8},     // E
    {19, 21},    // R
    {20, 23},    // T
    {21, 28},    // Y
    {22, 24},    // U
    {23, 12},    // I
    {24, 18},    // O
    {25, 19},    // P
    {26, 47},    // LEFTBRACE
    {27, 48},    // RIGHTBRACE
    {28, 40},    // ENTER
    {29, 224},   // LEFTCTRL
    {30, 4},     // A
    {31, 22},    // S
    {32, 7},     // D
    {33, 9},     // F
    {34, 10},    // G
    {35, 11},    // H
    {36, 13},    // J
    {37, 14},    // K
    {38, 15},    // L
    {39, 51},    // SEMICOLON
    {40, 52},    // APOSTROPHE
    {41, 53},    // GRAVE
    {42, 225},   // LEFTSHIFT
    {43, 49},    // BACKSLASH
    {44, 29},    // Z
    {45, 27},    // X
    {46, 6},     // C
    {47, 25},    // V
    {48, 5},     // B
    {49, 17},    // N
    {50, 16},    // M
    {51, 54},    // COMMA
    {52, 55},    // DOT
    {53, 56},    // SLASH
    {54, 229},   // RIGHTSHIFT
    {55, 85},    // KPASTERISK
    {56, 226},   // LEFTALT
    {57, 44},    // SPACE
    {58, 57},    // CAPSLOCK
    {59, 58},    // F1
    {60, 59},    // F2
    {61, 60},    // F3
    {62, 61},    // F4
    {63, 62},    // F5
    {64, 63},    // F6
    {65, 64},    // F7
    {66, 65},    // F8
    {67, 66},    // F9
    {68, 67},    // F10
    {69, 83},    // NUMLOCK
    {70, 71},    // SCROLLLOCK
    {71, 95},    // KP7
    {72, 96},    // KP8
    {73, 97},    // KP9
    {74, 86},    // KPMINUS
    {75, 92},    // KP4
    {76, 93},    // KP5
    {77, 94},    // KP6
    {78, 87},    // KPPLUS
    {79, 89},    // KP1
    {80, 90},    // KP2
    {81, 91},    // KP3
    {82, 98},    // KP0
    {83, 99},    // KPDOT
    {86, 100},   // 102ND (non-US backslash)
    {87, 68},    // F11
    {88, 69},    // F12
    {96, 88},    // KPENTER
    {97, 228},   // RIGHTCTRL
    {98, 84},    // KPSLASH
    {99, 70},    // SYSRQ (Print Screen)
    {100, 230},  // RIGHTALT
    {102, 74},   // HOME
    {103, 82},   // UP
    {104, 75},   // PAGEUP
    {105, 80},   // LEFT
    {106, 79},   // RIGHT
    {107, 77},   // END
    {108, 81},   // DOWN
    {109, 78},   // PAGEDOWN
    {110, 73},   // INSERT
    {111, 76},   // DELETE
    {116, 102},  // POWER
    {117, 103},  // KPEQUAL
    {119, 72},   // PAUSE
    {125, 227},  // LEFTMETA
    {126, 231},  // RIGHTMETA
    {127, 101},  // COMPOSE (Application)
    {183, 104},  // F13
    {184, 105},  // F14
    {185, 106},  // F15
    {186, 107},  // F16
    {187, 108},  // F17
    {188, 109},  // F18
    {189, 110},  // F19
    {190, 111},  // F20
    {191, 112},  // F21
    {192, 113},  // F22
    {193, 114},  // F23
    {194, 115},  // F24
};

constexpr std::uint32_t kX11KeycodeOffset = 8;
constexpr std::uint32_t kX11ShiftMask = 1u << 0;
constexpr std::uint32_t kX11LockMask = 1u << 1;
constexpr std::uint32_t kX11ControlMask = 1u << 2;
constexpr std::uint32_t kX11Mod1Mask = 1u << 3;
constexpr std::uint32_t kX11Mod4Mask = 1u << 6;

}  // namespace

std::optional<std::uint16_t> hidUsageForEvdevCode(std::uint16_t code) {
  for (const auto& [evdev, usage] : kEvdevToHid) {
    if (evdev == code) return usage;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> hidUsageForX11Keycode(std::uint32_t keycode) {
  if (keycode < kX11KeycodeOffset || keycode - kX11KeycodeOffset > 0xFFFF) return std::nullopt;
  return hidUsageForEvdevCode(static_cast<std::uint16_t>(keycode - kX11KeycodeOffset));
}

std::uint8_t modifierBits(const HeldModifiers& held) {
  return static_cast<std::uint8_t>((held.shift ? 0x01 : 0) | (held.control ? 0x02 : 0) |
                                   (held.alt ? 0x04 : 0) | (held.super ? 0x08 : 0) |
                                   (held.capsLock ? 0x10 : 0));
}

HeldModifiers modifiersFromX11State(std::uint32_t state) {
  return HeldModifiers{
      .shift = (state & kX11ShiftMask) != 0,
      .control = (state & kX11ControlMask) != 0,
      .alt = (state & kX11Mod1Mask) != 0,
      .super = (state & kX11Mod4Mask) != 0,
      .capsLock = (state & kX11LockMask) != 0,
  };
}

std::optional<KeyInput> keyInputForX11Keycode(std::uint32_t keycode, bool pressed,
                                              const HeldModifiers& held, bool repeat) {
  const auto usage = hidUsageForX11Keycode(keycode);
  if (!usage || !isSupportedKey(*usage)) return std::nullopt;
  return KeyInput{*usage, pressed, modifierBits(held), repeat};
}

}  // namespace tw::client
