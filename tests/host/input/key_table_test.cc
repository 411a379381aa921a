/*
 * Checks the table from HID usages to Linux key codes from both sides: each listed usage maps to
 * its KEY_ code, a sweep of all 65,536 usages finds exactly kSupportedKeyCount supported ones,
 * chosen gaps map to nothing, and each modifier bit turns into its event flag.
 */
#include "host/kit/input/key_table.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace tw::host {
namespace {

TEST(KeyTableTest, MapsEveryUsageOfTheTableToItsLinuxKey) {
  struct Entry {
    std::uint16_t usage;
    std::uint16_t code;
  };
  const Entry entries[] = {
      {4, KEY_A},          {5, KEY_B},           {6, KEY_C},
      {7, KEY_D},          {8, KEY_E},           {9, KEY_F},
      {10, KEY_G},         {11, KEY_H},          {12, KEY_I},
      {13, KEY_J},         {14, KEY_K},          {15, KEY_L},
      {16, KEY_M},         {17, KEY_N},          {18, KEY_O},
      {19, KEY_P},         {20, KEY_Q},          {21, KEY_R},
      {22, KEY_S},         {23, KEY_T},          {24, KEY_U},
      {25, KEY_V},         {26, KEY_W},          {27, KEY_X},
      {28, KEY_Y},         {29, KEY_Z},          {30, KEY_1},
      {31, KEY_2},         {32, KEY_3},          {33, KEY_4},
      {34, KEY_5},         {35, KEY_6},          {36, KEY_7},
      {37, KEY_8},         {38, KEY_9},          {39, KEY_0},
      {40, KEY_ENTER},     {41, KEY_ESC},        {42, KEY_BACKSPACE},
      {43, KEY_TAB},       {44, KEY_SPACE},      {45, KEY_MINUS},
      {46, KEY_EQUAL},     {47, KEY_LEFTBRACE},  {48, KEY_RIGHTBRACE},
      {49, KEY_BACKSLASH}, {51, KEY_SEMICOLON},  {52, KEY_APOSTROPHE},
      {53, KEY_GRAVE},     {54, KEY_COMMA},      {55, KEY_DOT},
      {56, KEY_SLASH},     {57, KEY_CAPSLOCK},   {58, KEY_F1},
      {59, KEY_F2},        {60, KEY_F3},         {61, KEY_F4},
      {62, KEY_F5},        {63, KEY_F6},         {64, KEY_F7},
      {65, KEY_F8},        {66, KEY_F9},         {67, KEY_F10},
      {68, KEY_F11},       {69, KEY_F12},        {79, KEY_RIGHT},
      {80, KEY_LEFT},      {81, KEY_DOWN},       {82, KEY_UP},
      {224, KEY_LEFTCTRL}, {225, KEY_LEFTSHIFT}, {226, KEY_LEFTALT},
      {227, KEY_LEFTMETA}, {228, KEY_RIGHTCTRL}, {229, KEY_RIGHTSHIFT},
      {230, KEY_RIGHTALT}, {231, KEY_RIGHTMETA},
  };
  // Ties the length of the list to the table's count at compile time, so a key added to the table
  // without an entry here fails to build.
  static_assert(std::size(entries) == kSupportedKeyCount);
  for (const Entry& entry : entries) {
    EXPECT_EQ(keyCodeForHIDUsage(entry.usage), entry.code) << "usage " << entry.usage;
  }
  int supported = 0;
  // Sweeping every usage catches a mapping that the list does not name, which the checks per entry
  // alone would miss.
  for (int usage = 0; usage <= 0xFFFF; ++usage) {
    if (keyCodeForHIDUsage(static_cast<std::uint16_t>(usage))) ++supported;
  }
  EXPECT_EQ(supported, kSupportedKeyCount);
}

TEST(KeyTableTest, LeavesOutTheKeysTheTabletMayNotPress) {
  // Includes 0, 65535, 256 and usages just outside the listed runs, such as 70 after 69, 83 after
  // 82 and 232 after 231.
  for (std::uint16_t usage : {0, 1, 3, 50, 70, 74, 76, 78, 83, 100, 223, 232, 255, 256, 65535}) {
    EXPECT_EQ(keyCodeForHIDUsage(usage), std::nullopt) << "usage " << usage;
  }
}

// Bits 0 to 5 each map to one flag (0x01 → 0x20000, 0x10 → 0x10000, 0x20 → 0x800000); bits 6 and 7
// add nothing, so 0xC0 gives 0 and 0xFF gives only the six flags.
TEST(KeyTableTest, ModifierBitsBecomeEventFlags) {
  struct Case {
    std::uint8_t modifiers;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {0x00, 0},        {0x01, 0x20000},
      {0x02, 0x40000},  {0x04, 0x80000},
      {0x08, 0x100000}, {0x10, 0x10000},
      {0x20, 0x800000}, {0x09, 0x20000 | 0x100000},
      {0xC0, 0},        {0xFF, 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x10000 | 0x800000},
  };
  for (const Case& c : cases) EXPECT_EQ(keyEventFlags(c.modifiers), c.flags) << int(c.modifiers);
}

}  // namespace
}  // namespace tw::host
