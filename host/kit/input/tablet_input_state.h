// What the tablet holds down, kept the same way by every platform injector: the modifier
// keys it holds (which stay off the desktop between events), the keys and buttons the
// injector holds down on the desktop for it, and the presses it dropped.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace tw::host {

// Not thread-safe: the injector that owns it serialises its use.
class TabletInputState {
 public:
  // Shift, Control, Alt (Option) and Super (Command), left and right: key table codes.
  [[nodiscard]] static bool isModifierKey(std::uint16_t keyCode);

  // A modifier key of the tablet went down or up; it is only remembered.
  void setModifier(std::uint16_t keyCode, bool pressed);
  // The modifier keys to hold around one event, in the order to press them (Shift,
  // Control, Alt, Super; release in reverse): those the tablet holds, and for each modifier
  // that `flags` (KeyEventFlag bits) name and the tablet does not hold, its left key.
  [[nodiscard]] std::vector<std::uint16_t> modifiersFor(std::uint64_t flags) const;
  [[nodiscard]] bool holdsModifiers() const { return !modifiers_.empty(); }

  // Keys other than modifiers that are down on the desktop for the tablet.
  void keyDown(std::uint16_t keyCode) { keys_.insert(keyCode); }
  // True when the key was down for the tablet; it no longer is.
  bool keyUp(std::uint16_t keyCode) { return keys_.erase(keyCode) > 0; }
  [[nodiscard]] bool isKeyDown(std::uint16_t keyCode) const { return keys_.contains(keyCode); }
  [[nodiscard]] const std::set<std::uint16_t>& keysDown() const { return keys_; }

  // A press that was dropped: its repeats and its release are dropped too.
  void keyDropped(std::uint16_t keyCode) { droppedKeys_.insert(keyCode); }
  [[nodiscard]] bool isKeyDropped(std::uint16_t keyCode) const {
    return droppedKeys_.contains(keyCode);
  }
  // True when the key's press had been dropped; its release ends that.
  bool takeDroppedKey(std::uint16_t keyCode) { return droppedKeys_.erase(keyCode) > 0; }

  // Buttons, numbered by the platform. The modifier keys pressed with the first button of a
  // drag stay down until its last button is released.
  void buttonDown(std::uint8_t button, std::vector<std::uint16_t> dragModifiers);
  // The drag modifiers to release when this was the last held button; empty otherwise.
  std::vector<std::uint16_t> buttonUp(std::uint8_t button);
  [[nodiscard]] bool isButtonDown(std::uint8_t button) const { return buttons_.contains(button); }
  [[nodiscard]] bool holdsButtons() const { return !buttons_.empty(); }
  [[nodiscard]] const std::set<std::uint8_t>& buttonsDown() const { return buttons_; }
  void buttonDropped(std::uint8_t button) { droppedButtons_.insert(button); }
  bool takeDroppedButton(std::uint8_t button) { return droppedButtons_.erase(button) > 0; }

 private:
  std::set<std::uint16_t> modifiers_;
  std::set<std::uint16_t> keys_;
  std::set<std::uint16_t> droppedKeys_;
  std::set<std::uint8_t> buttons_;
  std::set<std::uint8_t> droppedButtons_;
  std::vector<std::uint16_t> dragModifiers_;
};

}  // namespace tw::host
