#include "host/kit/input/key_table.h"

#include <array>
#include <utility>

namespace tw::host {
namespace {

// HID usage -> Linux input event code, with the names of <linux/input-event-codes.h>.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, kSupportedKeyCount> kKeys{{
    {4, 30},     // A
    {5, 48},     // B
    {6, 46},     // C
    {7, 32},     // D
    {8, 18},     // E
    {9, 33},     // F
    {10, 34},    // G
    {11, 35},    // H
    {12, 23},    // I
    {13, 36},    // J
    {14, 37},    // K
    {15, 38},    // L
    {16, 50},    // M
    {17, 49},    // N
    {18, 24},    // O
    {19, 25},    // P
    {20, 16},    // Q
    {21, 19},    // R
    {22, 31},    // S
    {23, 20},    // T
    {24, 22},    // U
    {25, 47},    // V
    {26, 17},    // W
    {27, 45},    // X
    {28, 21},    // Y
    {29, 44},    // Z
    {30, 2},     // 1
    {31, 3},     // 2
    {32, 4},     // 3
    {33, 5},     // 4
    {34, 6},     // 5
    {35, 7},     // 6
    {36, 8},     // 7
    {37, 9},     // 8
    {38, 10},    // 9
    {39, 11},    // 0
    {40, 28},    // Return: KEY_ENTER
    {41, 1},     // Escape: KEY_ESC
    {42, 14},    // Backspace
    {43, 15},    // Tab
    {44, 57},    // Space
    {45, 12},    // Minus
    {46, 13},    // Equals: KEY_EQUAL
    {47, 26},    // Left bracket: KEY_LEFTBRACE
    {48, 27},    // Right bracket: KEY_RIGHTBRACE
    {49, 43},    // Backslash
    {51, 39},    // Semicolon
    {52, 40},    // Apostrophe
    {53, 41},    // Grave accent
    {54, 51},    // Comma
    {55, 52},    // Period: KEY_DOT
    {56, 53},    // Slash
    {57, 58},    // Caps Lock
    {58, 59},    // F1
    {59, 60},    // F2
    {60, 61},    // F3
    {61, 62},    // F4
    {62, 63},    // F5
    {63, 64},    // F6
    {64, 65},    // F7
    {65, 66},    // F8
    {66, 67},    // F9
    {67, 68},    // F10
    {68, 87},    // F11
    {69, 88},    // F12
    {79, 106},   // Right arrow
    {80, 105},   // Left arrow
    {81, 108},   // Down arrow
    {82, 103},   // Up arrow
    {224, 29},   // Left Control
    {225, 42},   // Left Shift
    {226, 56},   // Left Option: KEY_LEFTALT
    {227, 125},  // Left Command: KEY_LEFTMETA
    {228, 97},   // Right Control
    {229, 54},   // Right Shift
    {230, 100},  // Right Option: KEY_RIGHTALT
    {231, 126},  // Right Command: KEY_RIGHTMETA
}};

constexpr std::array<std::uint16_t, 256> buildIndex() {
  std::array<std::uint16_t, 256> index{};
  for (const auto& [usage, code] : kKeys) index[usage] = code;
  return index;
}

// 0 marks an unsupported usage; no supported key has code 0 (KEY_RESERVED).
constexpr std::array<std::uint16_t, 256> kIndex = buildIndex();

}  // namespace

std::optional<std::uint16_t> keyCodeForHIDUsage(std::uint16_t usage) {
  if (usage >= kIndex.size() || kIndex[usage] == 0) return std::nullopt;
  return kIndex[usage];
}

std::uint64_t keyEventFlags(std::uint8_t modifiers) {
  constexpr std::array<std::uint64_t, 6> kBits{keyFlagShift,   keyFlagControl,  keyFlagOption,
                                               keyFlagCommand, keyFlagCapsLock, keyFlagFunction};
  std::uint64_t flags = 0;
  for (std::size_t bit = 0; bit < kBits.size(); ++bit) {
    if (modifiers & (1u << bit)) flags |= kBits[bit];
  }
  return flags;
}

}  // namespace tw::host
