/*
 * Implements the tablet's held-state bookkeeping. A fixed table of the four modifiers, each with
 * its flag bit and its left and right key codes, drives both the modifier test and the order in
 * which an event's modifier keys are listed. Held buttons are tracked so that the modifiers
 * captured with a drag's first button are handed back only when its last button is released.
 */
#include "host/kit/input/tablet_input_state.h"

#include <array>
#include <utility>

#include "host/kit/input/key_table.h"

namespace tw::host {
namespace {

struct Modifier {
  std::uint64_t flag;
  std::uint16_t left;  // key table codes
  std::uint16_t right;
};

// In the order they are pressed.
constexpr std::array<Modifier, 4> kModifiers{{
    {keyFlagShift, 42, 54},      // KEY_LEFTSHIFT, KEY_RIGHTSHIFT
    {keyFlagControl, 29, 97},    // KEY_LEFTCTRL, KEY_RIGHTCTRL
    {keyFlagOption, 56, 100},    // KEY_LEFTALT, KEY_RIGHTALT
    {keyFlagCommand, 125, 126},  // KEY_LEFTMETA, KEY_RIGHTMETA
}};

}  // namespace

bool TabletInputState::isModifierKey(std::uint16_t keyCode) {
  for (const Modifier& m : kModifiers) {
    if (keyCode == m.left || keyCode == m.right) return true;
  }
  return false;
}

void TabletInputState::setModifier(std::uint16_t keyCode, bool pressed) {
  // Codes that are not modifiers are ignored, so the set only ever holds the table's eight key
  // codes.
  if (!isModifierKey(keyCode)) return;
  if (pressed) {
    modifiers_.insert(keyCode);
  } else {
    modifiers_.erase(keyCode);
  }
}

std::vector<std::uint16_t> TabletInputState::modifiersFor(std::uint64_t flags) const {
  std::vector<std::uint16_t> keys;
  for (const Modifier& m : kModifiers) {
    const bool left = modifiers_.contains(m.left);
    const bool right = modifiers_.contains(m.right);
    if (left) keys.push_back(m.left);
    if (right) keys.push_back(m.right);
    // A modifier that `flags` name but the tablet does not hold adds its left key. For example,
    // flags with keyFlagControl and no Control held add 29; if the tablet holds right Control,
    // only 97 is added and the flag adds nothing more.
    if (!left && !right && (flags & m.flag) != 0) keys.push_back(m.left);
  }
  return keys;
}

void TabletInputState::buttonDown(std::uint8_t button, std::vector<std::uint16_t> dragModifiers) {
  // Only the first button of a drag sets the drag modifiers; modifiers passed with later buttons
  // are discarded.
  if (buttons_.empty()) dragModifiers_ = std::move(dragModifiers);
  buttons_.insert(button);
}

std::vector<std::uint16_t> TabletInputState::buttonUp(std::uint8_t button) {
  // Releasing a button that is not held (erase returns 0), or one while other buttons stay down,
  // returns nothing.
  if (buttons_.erase(button) == 0 || !buttons_.empty()) return {};
  // The last release hands back the drag modifiers, and exchange leaves the member empty for the
  // next drag.
  return std::exchange(dragModifiers_, {});
}

}  // namespace tw::host
