/*
 * Tests, without a display, the pure planning steps that turn key table codes and scroll deltas
 * into X keycodes, modifier masks and wheel clicks. planModifierWrap picks the modifiers to press
 * around a key, modifierMask folds that wrap into an X state mask, planKeyStrokes orders the press
 * and release strokes, and ScrollStepper turns accumulated deltas into whole wheel clicks. In
 * every case shown the X keycode is the table code plus 8, so table codes up to 247 map into the
 * 8-bit range.
 */
#include "host/platform/x11/input/x11_key_plan.h"

#include <gtest/gtest.h>

#include <set>

#include "host/kit/input/key_table.h"
#include "host/platform/x11/input/x11_scroll_steps.h"

namespace tw::platform::x11 {
namespace {

// The masks are the standard X modifier bits: Shift 1, Control 4, Mod1 8, Mod4 64, which is why
// the four-modifier case sums to 77.
TEST(X11KeyPlanTest, ModifiersWrapTheEventUnlessAlreadyDown) {
  struct Case {
    std::vector<std::uint16_t> modifiers;  // key table codes, in pressing order
    std::set<std::uint8_t> down;           // X keycodes already down
    std::vector<std::uint8_t> wrap;
    std::uint16_t mask;
  };
  // X keycodes: Shift_L 50, Shift_R 62, Control_L 37, Alt_L 64, Alt_R 108, Super_L 133.
  const Case cases[] = {
      {{}, {}, {}, 0},
      {{42}, {}, {50}, 1},
      {{42, 29, 56, 125}, {}, {50, 37, 64, 133}, 1 | 4 | 8 | 64},
      {{54, 100}, {}, {62, 108}, 1 | 8},
      // A modifier whose key (left or right) the host user holds is left alone.
      {{42}, {50}, {}, 0},
      {{42, 29}, {62}, {37}, 4},
      // Keys that are no modifiers are never wrapped.
      {{30, 58}, {}, {}, 0},
  };
  // The callback answers whether an X keycode is already down; in the {42, 29} case a held right
  // Shift (62) counts for the left one, so only Control is wrapped and the mask is 4.
  for (const Case& c : cases) {
    const auto wrap =
        planModifierWrap(c.modifiers, [&](std::uint8_t k) { return c.down.count(k) > 0; });
    EXPECT_EQ(wrap, c.wrap);
    EXPECT_EQ(modifierMask(wrap), c.mask);
  }
}

TEST(X11KeyPlanTest, KeyStrokesSitInsideTheirWrap) {
  using S = X11KeyStroke;
  const std::vector<std::uint8_t> wrap{50, 133};
  // A press puts the wrap down in order, then the key (30 + 8 = 38), then lifts the wrap in
  // reverse, so the wrap encloses the stroke.
  EXPECT_EQ(planKeyStrokes(30, true, wrap),
            (std::vector<S>{{50, true}, {133, true}, {38, true}, {133, false}, {50, false}}));
  EXPECT_EQ(planKeyStrokes(30, false, {}), (std::vector<S>{{38, false}}));
  EXPECT_EQ(planKeyStrokes(58, true, {}), (std::vector<S>{{66, true}}));  // Caps Lock
  // Table code 248 would map to X keycode 256, which does not fit in a byte, so no strokes are
  // planned even with a wrap given.
  EXPECT_TRUE(planKeyStrokes(248, true, wrap).empty());                   // no X keycode above 255
  EXPECT_EQ(xKeycodeOf(247), std::optional<std::uint8_t>{255});
  EXPECT_EQ(xKeycodeOf(248), std::nullopt);
}

TEST(X11ScrollStepsTest, OneClickPerWholeStepWithTheRestKeptPerAxis) {
  struct Step {
    std::int64_t vertical, horizontal;
    ScrollClicks expected;
    std::int64_t restVertical, restHorizontal;
  };
  // One click is 50 units here: 120 gives 2 clicks up with 20 left over, and the next 30 adds to
  // that 20 to make exactly one more click. Positive horizontal gives left clicks, negative gives
  // right: -175 is 3 right clicks with -25 kept.
  const Step steps[] = {
      {120, 0, {{kWheelUp, 2}, {}}, 20, 0},
      {30, 0, {{kWheelUp, 1}, {}}, 0, 0},
      {-49, 49, {{}, {}}, -49, 49},
      {-1, 1, {{kWheelDown, 1}, {kWheelLeft, 1}}, 0, 0},
      {0, -175, {{}, {kWheelRight, 3}}, 0, -25},
      {10, 25, {{}, {}}, 10, 0},
      {1000, 0, {{kWheelUp, 20}, {}}, 10, 0},
  };
  // A single stepper runs through all steps, so each row starts from the previous row's
  // remainders; the row of 1000 starts from 10 and ends with 20 clicks and 10 left.
  ScrollStepper stepper;
  for (const Step& step : steps) {
    EXPECT_EQ(stepper.add(step.vertical, step.horizontal), step.expected)
        << step.vertical << "," << step.horizontal;
    EXPECT_EQ(stepper.remainderVertical(), step.restVertical);
    EXPECT_EQ(stepper.remainderHorizontal(), step.restHorizontal);
  }
}

}  // namespace
}  // namespace tw::platform::x11
