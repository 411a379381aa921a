// Queueing input events and taking them out in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace tw::runtime::testing {
namespace {

using CoreRuntimeInput = CoreRuntimeTest;

// Compares every field the tests set, one by one; any bytes outside these fields, such as those
// the 0xCD fill below leaves in place, do not take part.
bool same_fields(const TwInputEvent& a, const TwInputEvent& b) {
  return a.kind == b.kind && a.session_id_high == b.session_id_high &&
         a.session_id_low == b.session_id_low && a.sequence == b.sequence && a.x == b.x &&
         a.y == b.y && a.button == b.button && a.button_state == b.button_state &&
         a.delta_x == b.delta_x && a.delta_y == b.delta_y && a.usb_hid_usage == b.usb_hid_usage &&
         a.key_state == b.key_state && a.modifiers == b.modifiers && a.repeat == b.repeat;
}

// Built on pointer_event so the session id and sequence match the fixture; a delta of -1,000,000
// is at the edge of the accepted range, since 1,000,001 is refused below.
TwInputEvent scroll_event(std::uint64_t sequence) {
  TwInputEvent e = pointer_event(sequence);
  e.kind = TW_INPUT_KIND_SCROLL;
  e.delta_x = -1'000'000;
  e.delta_y = 2'500;
  return e;
}

// Modifiers 0x3F sets the six low bits, all of which are accepted, while bit 6 (0x40) is refused
// below; key_state 1 and repeat 1 are accepted while 2 is refused for both.
TwInputEvent keyboard_event(std::uint64_t sequence) {
  TwInputEvent e = pointer_event(sequence);
  e.kind = TW_INPUT_KIND_KEYBOARD;
  e.usb_hid_usage = 0x04;
  e.key_state = 1;
  e.modifiers = 0x3F;
  e.repeat = 1;
  return e;
}

// Pointer, scroll, move and keyboard events go in and must come out one by one in submission order
// with every field intact.
TEST_F(CoreRuntimeInput, EventsComeOutUnchangedAndInOrder) {
  start_session();
  TwInputEvent move = pointer_event(3);
  // A button and a button state of -1 together give a move without a button, which is accepted; a
  // real button with state -1 is refused in RefusedEvents.
  move.button = -1;
  move.button_state = -1;
  const std::vector<TwInputEvent> events{pointer_event(1), scroll_event(2), move,
                                         keyboard_event(4)};
  for (const TwInputEvent& e : events) ASSERT_EQ(tw_input_submit(handle_, &e), TW_CORE_OK);

  for (const TwInputEvent& expected : events) {
    TwInputEvent taken;
    // The 0xCD fill makes any field the take fails to write show up as a mismatch.
    std::memset(&taken, 0xCD, sizeof taken);
    std::uint8_t has = 0;
    ASSERT_EQ(tw_input_take(handle_, &taken, &has), TW_CORE_OK);
    ASSERT_EQ(has, 1);
    EXPECT_TRUE(same_fields(taken, expected)) << "sequence " << expected.sequence;
  }
  // taken and has are preset so that an empty queue can be seen to clear only the flag and leave
  // the event alone.
  TwInputEvent taken = pointer_event(99);
  std::uint8_t has = 1;
  EXPECT_EQ(tw_input_take(handle_, &taken, &has), TW_CORE_OK);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(taken.sequence, 99u) << "an empty queue writes only the flag";
}

TEST_F(CoreRuntimeInput, TheQueueHoldsAtMost1024Events) {
  start_session();
  // Fills the queue to exactly TW_CORE_MAX_QUEUED_INPUT events, each accepted.
  for (std::uint64_t i = 1; i <= TW_CORE_MAX_QUEUED_INPUT; ++i) {
    const TwInputEvent e = pointer_event(i);
    ASSERT_EQ(tw_input_submit(handle_, &e), TW_CORE_OK) << i;
  }
  const TwInputEvent extra = pointer_event(1'025);
  // A full queue refuses the new event instead of dropping an old one, as the first take still
  // returns sequence 1.
  EXPECT_EQ(tw_input_submit(handle_, &extra), TW_CORE_LIMIT_EXCEEDED);

  TwInputEvent taken{};
  std::uint8_t has = 0;
  ASSERT_EQ(tw_input_take(handle_, &taken, &has), TW_CORE_OK);
  EXPECT_EQ(taken.sequence, 1u);
  EXPECT_EQ(tw_input_submit(handle_, &extra), TW_CORE_OK) << "taking one made room";
}

TEST_F(CoreRuntimeInput, RefusedEvents) {
  // Preset values show that a take on a runtime that is not running writes neither the event nor
  // the flag.
  TwInputEvent taken = pointer_event(5);
  std::uint8_t has = 9;
  EXPECT_EQ(tw_input_take(handle_, &taken, &has), TW_CORE_NOT_RUNNING);
  EXPECT_EQ(has, 9) << "nothing is written when not running";
  const TwInputEvent good = pointer_event();
  EXPECT_EQ(tw_input_submit(handle_, &good), TW_CORE_NOT_RUNNING);
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  EXPECT_EQ(tw_input_submit(handle_, &good), TW_CORE_INVALID_STATE) << "no session";
  ASSERT_EQ(tw_session_start(handle_, kSessionHigh, kSessionLow), TW_CORE_OK);

  struct Case {
    const char* why;
    TwInputEvent event;
    std::uint32_t status;
  };
  std::vector<Case> cases;
  // Each case names its own base event, since scroll and keyboard checks need an event of that
  // kind to reach their field rules.
  auto with = [&](const char* why, TwInputEvent base, auto change, std::uint32_t status) {
    change(base);
    cases.push_back({why, base, status});
  };
  const TwInputEvent ptr = pointer_event();
  with(
      "another session", ptr, [](TwInputEvent& e) { e.session_id_high = 9; },
      TW_CORE_INVALID_STATE);
  // The all-zero session id is INVALID_VALUE, while a nonzero id that is not the active one is
  // INVALID_STATE.
  with(
      "session 0", ptr,
      [](TwInputEvent& e) {
        e.session_id_high = 0;
        e.session_id_low = 0;
      },
      TW_CORE_INVALID_VALUE);
  // Kinds 0 and 4 are refused as values outside the accepted kinds.
  with(
      "kind 0", ptr, [](TwInputEvent& e) { e.kind = 0; }, TW_CORE_INVALID_VALUE);
  with(
      "kind 4", ptr, [](TwInputEvent& e) { e.kind = 4; }, TW_CORE_INVALID_VALUE);
  // Buttons 0 and -1 are accepted elsewhere in this file, 3 and -2 are refused.
  with(
      "button 3", ptr, [](TwInputEvent& e) { e.button = 3; }, TW_CORE_INVALID_VALUE);
  with(
      "button -2", ptr, [](TwInputEvent& e) { e.button = -2; }, TW_CORE_INVALID_VALUE);
  with(
      "button state 2", ptr, [](TwInputEvent& e) { e.button_state = 2; }, TW_CORE_INVALID_VALUE);
  with(
      "button without a state", ptr, [](TwInputEvent& e) { e.button_state = -1; },
      TW_CORE_INVALID_VALUE);
  with(
      "scroll beyond a million", scroll_event(1), [](TwInputEvent& e) { e.delta_y = 1'000'001; },
      TW_CORE_INVALID_VALUE);
  with(
      "key state 2", keyboard_event(1), [](TwInputEvent& e) { e.key_state = 2; },
      TW_CORE_INVALID_VALUE);
  with(
      "repeat 2", keyboard_event(1), [](TwInputEvent& e) { e.repeat = 2; }, TW_CORE_INVALID_VALUE);
  with(
      "usage 0", keyboard_event(1), [](TwInputEvent& e) { e.usb_hid_usage = 0; },
      TW_CORE_INVALID_VALUE);
  with(
      "modifier bit 6", keyboard_event(1), [](TwInputEvent& e) { e.modifiers = 0x40; },
      TW_CORE_INVALID_VALUE);
  for (const Case& c : cases) EXPECT_EQ(tw_input_submit(handle_, &c.event), c.status) << c.why;

  // After all refusals the queue is still empty, since the take reports has as 0.
  EXPECT_EQ(tw_input_take(handle_, &taken, &has), TW_CORE_OK);
  EXPECT_EQ(has, 0) << "no refused event was queued";
}

// Stopping the session discards an event that was queued but not yet taken.
TEST_F(CoreRuntimeInput, EndingTheSessionDropsQueuedEvents) {
  start_session();
  const TwInputEvent e = pointer_event();
  ASSERT_EQ(tw_input_submit(handle_, &e), TW_CORE_OK);
  ASSERT_EQ(tw_session_stop(handle_, kSessionHigh, kSessionLow), TW_CORE_OK);
  TwInputEvent taken{};
  std::uint8_t has = 1;
  EXPECT_EQ(tw_input_take(handle_, &taken, &has), TW_CORE_OK);
  EXPECT_EQ(has, 0);
}

}  // namespace
}  // namespace tw::runtime::testing
