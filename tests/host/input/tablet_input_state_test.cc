#include "host/kit/input/tablet_input_state.h"

#include <gtest/gtest.h>

#include "host/kit/input/key_table.h"

namespace tw::host {
namespace {

// Key table codes: Shift 42/54, Control 29/97, Alt 56/100, Super 125/126.
TEST(TabletInputStateTest, ModifiersForAnEventJoinTheHeldKeysAndTheFlags) {
  struct Case {
    std::vector<std::uint16_t> held;
    std::uint64_t flags;
    std::vector<std::uint16_t> expected;
  };
  const Case cases[] = {
      {{}, 0, {}},
      {{}, keyFlagShift, {42}},
      {{}, keyFlagCommand | keyFlagShift | keyFlagOption | keyFlagControl, {42, 29, 56, 125}},
      {{54}, keyFlagShift, {54}},  // the held right Shift stands for the flag
      {{100, 29}, 0, {29, 100}},   // held keys without flags, in pressing order
      {{42, 54}, 0, {42, 54}},
      {{}, keyFlagCapsLock | keyFlagFunction, {}},  // neither is a held modifier
  };
  for (const Case& c : cases) {
    TabletInputState state;
    for (std::uint16_t key : c.held) state.setModifier(key, true);
    EXPECT_EQ(state.modifiersFor(c.flags), c.expected);
  }
  TabletInputState state;
  state.setModifier(42, true);
  state.setModifier(30, true);  // not a modifier: ignored
  state.setModifier(42, false);
  EXPECT_FALSE(state.holdsModifiers());
  EXPECT_TRUE(TabletInputState::isModifierKey(126));
  EXPECT_FALSE(TabletInputState::isModifierKey(58));  // Caps Lock is a key of its own
}

TEST(TabletInputStateTest, DragModifiersLastUntilTheLastButtonAndDroppedPressesAreRemembered) {
  TabletInputState state;
  state.buttonDown(1, {50});
  state.buttonDown(2, {37});  // the drag's modifiers were chosen by its first button
  EXPECT_TRUE(state.buttonUp(1).empty());
  EXPECT_EQ(state.buttonUp(2), (std::vector<std::uint16_t>{50}));
  EXPECT_FALSE(state.holdsButtons());
  EXPECT_TRUE(state.buttonUp(3).empty());  // never held

  state.keyDropped(59);
  EXPECT_TRUE(state.isKeyDropped(59));
  EXPECT_TRUE(state.takeDroppedKey(59));
  EXPECT_FALSE(state.takeDroppedKey(59));
  state.keyDown(30);
  EXPECT_TRUE(state.keyUp(30));
  EXPECT_FALSE(state.keyUp(30));
  state.buttonDropped(3);
  EXPECT_TRUE(state.takeDroppedButton(3));
  EXPECT_FALSE(state.takeDroppedButton(3));
}

}  // namespace
}  // namespace tw::host
