/*
 * Converts key table codes to X keycodes and plans the strokes of one key event together with the
 * modifiers it carries. planModifierWrap picks the requested modifiers whose left and right keys
 * are both up. planKeyStrokes presses that wrap in order, sends the key, and then releases the
 * wrap in reverse. modifierMask takes the same wrap back to key table codes by subtracting the
 * evdev offset, and looks each one up in kModifiers to build the X mask. The wrap vector is the
 * only state passed between the three calls.
 */
#include "host/platform/x11/input/x11_key_plan.h"

#include <array>

namespace tw::platform::x11 {
namespace {

struct ModifierKeys {
  std::uint16_t left;  // key table codes
  std::uint16_t right;
  std::uint16_t mask;  // X modifier bit with the evdev keymap
};

constexpr std::array<ModifierKeys, 4> kModifiers{{
    {42, 54, 1},     // Shift
    {29, 97, 4},     // Control
    {56, 100, 8},    // Alt: Mod1
    {125, 126, 64},  // Super: Mod4
}};

constexpr std::uint16_t kLargestXKeycode = 255;

// A linear scan of the four pairs; a code that is neither side of any pair gives nullptr.
const ModifierKeys* modifierOf(std::uint16_t keyCode) {
  for (const ModifierKeys& m : kModifiers) {
    if (keyCode == m.left || keyCode == m.right) return &m;
  }
  return nullptr;
}

}  // namespace

std::optional<std::uint8_t> xKeycodeOf(std::uint16_t keyCode) {
  // The sum is computed in int, so it cannot wrap in 16 bits. Example: 42 (left Shift) gives 50;
  // any code from 248 upward exceeds 255 and gives nullopt.
  if (keyCode + kEvdevToXKeycode > kLargestXKeycode) return std::nullopt;
  return static_cast<std::uint8_t>(keyCode + kEvdevToXKeycode);
}

std::vector<std::uint8_t> planModifierWrap(std::span<const std::uint16_t> modifiers,
                                           const std::function<bool(std::uint8_t)>& isDown) {
  std::vector<std::uint8_t> wrap;
  for (std::uint16_t code : modifiers) {
    const ModifierKeys* m = modifierOf(code);
    const auto keycode = xKeycodeOf(code);
    if (m == nullptr || !keycode) continue;
    // These dereferences hold because every table code plus 8 fits in 255 (the largest, 126, gives
    // 134). If either side is already down, the modifier is left out; for example, a held right
    // Control (97, X keycode 105) keeps Control out of the wrap.
    if (isDown(*xKeycodeOf(m->left)) || isDown(*xKeycodeOf(m->right))) continue;
    wrap.push_back(*keycode);
  }
  return wrap;
}

std::vector<X11KeyStroke> planKeyStrokes(std::uint16_t keyCode, bool pressed,
                                         std::span<const std::uint8_t> wrap) {
  const auto keycode = xKeycodeOf(keyCode);
  if (!keycode) return {};
  std::vector<X11KeyStroke> strokes;
  strokes.reserve(wrap.size() * 2 + 1);
  for (std::uint8_t k : wrap) strokes.push_back({k, true});
  strokes.push_back({*keycode, pressed});
  for (auto it = wrap.rbegin(); it != wrap.rend(); ++it) strokes.push_back({*it, false});
  return strokes;
}

std::uint16_t modifierMask(std::span<const std::uint8_t> wrap) {
  std::uint16_t mask = 0;
  for (std::uint8_t keycode : wrap) {
    // A keycode below 8 turns negative and then becomes a large unsigned code that matches no
    // entry, so it adds nothing to the mask.
    if (const ModifierKeys* m =
            modifierOf(static_cast<std::uint16_t>(keycode - kEvdevToXKeycode))) {
      mask |= m->mask;
    }
  }
  return mask;
}

}  // namespace tw::platform::x11
