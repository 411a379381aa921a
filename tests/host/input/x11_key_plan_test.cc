#include "host/platform/x11/input/x11_key_plan.h"

#include <gtest/gtest.h>

#include <set>

#include "host/kit/input/key_table.h"
#include "host/platform/x11/input/x11_scroll_steps.h"

namespace tw::platform::x11 {
namespace {

using S = X11KeyStroke;

TEST(X11KeyPlanTest, ModifiersWrapTheKeyUnlessAlreadyDown) {
  struct Case {
    std::uint16_t code;
    bool pressed;
    std::uint64_t flags;
    std::set<std::uint8_t> down;  // X keycodes already down
    std::vector<S> expected;
  };
  const Case cases[] = {
      {30, true, 0, {}, {{38, true}}},
      {30, false, 0, {}, {{38, false}}},
      {30, true, host::keyFlagShift, {}, {{50, true}, {38, true}, {50, false}}},
      // Shift, Control, Option, Command (Super) pressed in that order, released in reverse.
      {30,
       true,
       host::keyFlagCommand | host::keyFlagShift | host::keyFlagOption | host::keyFlagControl,
       {},
       {{50, true},
        {37, true},
        {64, true},
        {133, true},
        {38, true},
        {133, false},
        {64, false},
        {37, false},
        {50, false}}},
      // A modifier down through its own key (left or right) is left alone.
      {30, true, host::keyFlagShift, {50}, {{38, true}}},
      {30,
       true,
       host::keyFlagShift | host::keyFlagControl,
       {62},
       {{37, true}, {38, true}, {37, false}}},
      // The modifier key itself carries its own flag.
      {42, true, host::keyFlagShift, {}, {{50, true}}},
      {54, false, host::keyFlagShift, {50}, {{62, false}}},
      {125,
       true,
       host::keyFlagCommand | host::keyFlagShift,
       {},
       {{50, true}, {133, true}, {50, false}}},
      // Caps Lock and Function are never wrapped.
      {30, true, host::keyFlagCapsLock | host::keyFlagFunction, {}, {{38, true}}},
      {58, true, host::keyFlagCapsLock, {}, {{66, true}}},
      // No X keycode above 255.
      {248, true, 0, {}, {}},
  };
  for (const Case& c : cases) {
    auto plan = planKeyStrokes(c.code, c.pressed, c.flags,
                               [&](std::uint8_t k) { return c.down.count(k) > 0; });
    EXPECT_EQ(plan, c.expected) << "code " << c.code << " flags " << c.flags;
  }
}

TEST(X11ScrollStepsTest, OneClickPerWholeStepWithTheRestKeptPerAxis) {
  struct Step {
    std::int64_t vertical, horizontal;
    ScrollClicks expected;
    std::int64_t restVertical, restHorizontal;
  };
  const Step steps[] = {
      {120, 0, {{kWheelUp, 2}, {}}, 20, 0},
      {30, 0, {{kWheelUp, 1}, {}}, 0, 0},
      {-49, 49, {{}, {}}, -49, 49},
      {-1, 1, {{kWheelDown, 1}, {kWheelLeft, 1}}, 0, 0},
      {0, -175, {{}, {kWheelRight, 3}}, 0, -25},
      {10, 25, {{}, {}}, 10, 0},
      {1000, 0, {{kWheelUp, 20}, {}}, 10, 0},
  };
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
