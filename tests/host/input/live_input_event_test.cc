/*
 * Tests LiveInputEvent::decodeText, which turns JSON text into a pointer, scroll or keyboard event
 * or refuses it with invalidEvent. The helpers wrap member text in an object with the right type,
 * the expected session and sequence "7", so each case varies only the members under test. Decoding
 * checks shape and ranges, not the key table: usage 65535 decodes although it has no key.
 */
#include "host/kit/input/live_input_event.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::host {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// Every decode expects the same session ID, so a document naming another one is refused.
std::expected<LiveInputEvent, InputInjectionError> decode(const std::string& body) {
  return LiveInputEvent::decodeText(body, kSession);
}

std::string pointer(const std::string& members) {
  return std::string(R"({"type":"pointer_input","session_id":")") + kSession +
         R"(","sequence":"7",)" + members + "}";
}
std::string scroll(const std::string& members) {
  return std::string(R"({"type":"scroll_input","session_id":")") + kSession +
         R"(","sequence":"7",)" + members + "}";
}
std::string keyboard(const std::string& members) {
  return std::string(R"({"type":"keyboard_input","session_id":")") + kSession +
         R"(","sequence":"7",)" + members + "}";
}

// button and button_state set to null decode like absent ones, 3.0 passes as the integer 3,
// primary, secondary and middle become left, right and center, and ±1,000,000 millipoints are
// accepted as the scroll limits.
TEST(LiveInputEventTest, DecodesEachKind) {
  struct Case {
    std::string document;
    LiveInputEvent expected;
  };
  const Case cases[] = {
      {pointer(R"("x":0,"y":65535,"button":null,"button_state":null)"),
       {PointerInputEvent{.sequence = 7, .x = 0, .y = 65535}}},
      {pointer(R"("x":1,"y":2)"), {PointerInputEvent{.sequence = 7, .x = 1, .y = 2}}},
      {pointer(R"("x":3,"y":4,"button":"primary","button_state":"pressed")"),
       {PointerInputEvent{
           .sequence = 7, .x = 3, .y = 4, .button = MouseButton::left, .pressed = true}}},
      {pointer(R"("x":3,"y":4,"button":"secondary","button_state":"released")"),
       {PointerInputEvent{
           .sequence = 7, .x = 3, .y = 4, .button = MouseButton::right, .pressed = false}}},
      {pointer(R"("x":3.0,"y":4,"button":"middle","button_state":"pressed")"),
       {PointerInputEvent{
           .sequence = 7, .x = 3, .y = 4, .button = MouseButton::center, .pressed = true}}},
      {scroll(R"("delta_x_milli_points":-1000000,"delta_y_milli_points":1000000)"),
       {ScrollInputEvent{
           .sequence = 7, .deltaXMillipoints = -1000000, .deltaYMillipoints = 1000000}}},
      {keyboard(R"("usb_hid_usage":4,"state":"pressed","modifiers":9,"repeat":true)"),
       {KeyboardInputEvent{
           .sequence = 7, .usbHIDUsage = 4, .pressed = true, .modifiers = 9, .repeatEvent = true}}},
      {keyboard(R"("usb_hid_usage":65535,"state":"released","modifiers":255,"repeat":false)"),
       {KeyboardInputEvent{.sequence = 7,
                           .usbHIDUsage = 65535,
                           .pressed = false,
                           .modifiers = 255,
                           .repeatEvent = false}}},
  };
  for (const Case& c : cases) {
    auto event = decode(c.document);
    ASSERT_TRUE(event.has_value()) << c.document;
    EXPECT_EQ(*event, c.expected) << c.document;
  }
}

// The sequence must be JSON text of decimal digits with at most one leading +; "-0" and leading
// zeros pass, while one past 18446744073709551615, negatives, empty text, a lone sign, a trailing
// space and hex are refused.
TEST(LiveInputEventTest, SequenceTextForms) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"+12", 12},
      {"-0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const Case& c : cases) {
    // Built by hand because the helpers fix the sequence at "7".
    std::string body = std::string(R"({"type":"pointer_input","session_id":")") + kSession +
                       R"(","sequence":")" + c.text + R"(","x":1,"y":1})";
    auto event = decode(body);
    if (c.expected) {
      ASSERT_TRUE(event.has_value()) << c.text;
      EXPECT_EQ(event->sequence(), *c.expected);
    } else {
      EXPECT_EQ(event, std::unexpected(InputInjectionError::invalidEvent)) << c.text;
    }
  }
  // A number instead of text is refused too.
  EXPECT_FALSE(decode(std::string(R"({"type":"pointer_input","session_id":")") + kSession +
                      R"(","sequence":7,"x":1,"y":1})"));
}

// Numbers with a fraction (10.5, 0.5) are refused while 3.0 is accepted; coordinates must lie in
// 0..65535, usages in 1..65535 and modifiers in 0..255, repeat must be a boolean, and button and
// button_state must appear together with known names.
TEST(LiveInputEventTest, RefusesBadEvents) {
  const std::string cases[] = {
      // another session, or none
      R"({"type":"pointer_input","session_id":"0123456789abcdef0123456789abcdee","sequence":"1","x":1,"y":1})",
      R"({"type":"pointer_input","sequence":"1","x":1,"y":1})",
      R"({"type":"pointer_input","session_id":7,"sequence":"1","x":1,"y":1})",
      // type
      R"({"session_id":"0123456789abcdef0123456789abcdef","sequence":"1","x":1,"y":1})",
      R"({"type":"resize","session_id":"0123456789abcdef0123456789abcdef","sequence":"1"})",
      // not an object, not JSON
      R"([1,2])",
      R"({"type":)",
      // pointer coordinates
      pointer(R"("x":10.5,"y":1)"),
      pointer(R"("x":true,"y":1)"),
      pointer(R"("x":"1","y":1)"),
      pointer(R"("x":-1,"y":1)"),
      pointer(R"("x":65536,"y":1)"),
      pointer(R"("x":1)"),
      pointer(R"("x":1,"y":null)"),
      // button and state only together, and only known values
      pointer(R"("x":1,"y":1,"button":"primary","button_state":null)"),
      pointer(R"("x":1,"y":1,"button":"primary")"),
      pointer(R"("x":1,"y":1,"button_state":"pressed")"),
      pointer(R"("x":1,"y":1,"button":"left","button_state":"pressed")"),
      pointer(R"("x":1,"y":1,"button":"primary","button_state":"down")"),
      pointer(R"("x":1,"y":1,"button":0,"button_state":"pressed")"),
      // scroll deltas
      scroll(R"("delta_x_milli_points":1000001,"delta_y_milli_points":0)"),
      scroll(R"("delta_x_milli_points":0,"delta_y_milli_points":-1000001)"),
      scroll(R"("delta_x_milli_points":0.5,"delta_y_milli_points":0)"),
      scroll(R"("delta_x_milli_points":0)"),
      scroll(R"("delta_x_milli_points":-2147483648,"delta_y_milli_points":0)"),
      // keyboard members
      keyboard(R"("usb_hid_usage":0,"state":"pressed","modifiers":0,"repeat":false)"),
      keyboard(R"("usb_hid_usage":65536,"state":"pressed","modifiers":0,"repeat":false)"),
      keyboard(R"("usb_hid_usage":4,"state":"pressed","modifiers":256,"repeat":false)"),
      keyboard(R"("usb_hid_usage":4,"state":"pressed","modifiers":-1,"repeat":false)"),
      keyboard(R"("usb_hid_usage":4,"state":"pressed","modifiers":0,"repeat":0)"),
      keyboard(R"("usb_hid_usage":4,"state":"down","modifiers":0,"repeat":false)"),
      keyboard(R"("usb_hid_usage":4,"modifiers":0,"repeat":false)"),
      keyboard(R"("usb_hid_usage":1e300,"state":"pressed","modifiers":0,"repeat":false)"),
  };
  for (const std::string& body : cases) {
    EXPECT_EQ(decode(body), std::unexpected(InputInjectionError::invalidEvent)) << body;
  }
}

}  // namespace
}  // namespace tw::host
