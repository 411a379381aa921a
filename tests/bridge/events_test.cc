/*
 * Tests the event writers and the JSON writer beneath them. Each event is one compact object with
 * members sorted by key. Session ids are 32 lowercase hex digits and 64-bit ids are decimal
 * strings, while coordinates, deltas and sizes are plain numbers. An unset optional field is
 * written as null.
 */
#include "core/bridge/events.h"

#include <gtest/gtest.h>

#include "core/bridge/json_writer.h"

namespace tw::bridge {
namespace {

// A pointer event with no button writes button and button_state as null instead of leaving them
// out.
TEST(Events, WrittenCompactSortedAndCanonical) {
  EXPECT_EQ(
      pointer_input_event({.session_id = {0, 1}, .sequence = 5, .x = 10, .y = 20}),
      R"({"button":null,"button_state":null,"sequence":"5","session_id":"00000000000000000000000000000001","type":"pointer_input","x":10,"y":20})");
  EXPECT_EQ(error_event(TerminalCode::Bind), R"({"code":"bind","type":"error"})");
  EXPECT_EQ(
      pointer_input_event({.session_id = {0, 1},
                           .sequence = 6,
                           .x = 65535,
                           .y = 0,
                           .button = protocol::PointerButton::Secondary,
                           .button_state = protocol::ButtonState::Released}),
      R"({"button":"secondary","button_state":"released","sequence":"6","session_id":"00000000000000000000000000000001","type":"pointer_input","x":65535,"y":0})");
  // Session {1, 0} shows the high word is written first: 1 in the first sixteen digits, then
  // zeros.
  EXPECT_EQ(
      scroll_input_event({.session_id = {1, 0},
                          .sequence = 7,
                          .delta_x_milli_points = -1000000,
                          .delta_y_milli_points = 3}),
      R"({"delta_x_milli_points":-1000000,"delta_y_milli_points":3,"sequence":"7","session_id":"00000000000000010000000000000000","type":"scroll_input"})");
  EXPECT_EQ(
      keyboard_input_event({.session_id = {0, 2},
                            .sequence = 8,
                            .usb_hid_usage = 4,
                            .state = protocol::KeyState::Pressed,
                            .modifiers = 63,
                            .repeat = true}),
      R"({"modifiers":63,"repeat":true,"sequence":"8","session_id":"00000000000000000000000000000002","state":"pressed","type":"keyboard_input","usb_hid_usage":4})");
  EXPECT_EQ(
      select_window_event(3, "w\"1", {0, 9}, protocol::VideoCodec::Hevc),
      R"({"codec":"hevc","request_id":"3","session_id":"00000000000000000000000000000009","type":"select_window","window_id":"w\"1"})");
  EXPECT_EQ(listening_event("10.77.0.1:47820"),
            R"({"local_address":"10.77.0.1:47820","type":"listening"})");
  EXPECT_EQ(connected_event(), R"({"type":"connected"})");
  // The largest u64 request id is written in full as a decimal string.
  EXPECT_EQ(window_list_request_event(18446744073709551615ULL),
            R"({"request_id":"18446744073709551615","type":"window_list_request"})");
  EXPECT_EQ(resize_event(1024, 768), R"({"height":768,"type":"resize","width":1024})");
  EXPECT_EQ(end_session_requested_event({0, 1}),
            R"({"session_id":"00000000000000000000000000000001","type":"end_session_requested"})");
}

TEST(JsonWriter, EscapesWhatJsonRequiresAndKeepsUtf8) {
  std::string out;
  append_json_string(out, std::string("a\"b\\c\n\x01\x1f\x7f\xC3\xA4", 11));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f\xC3\xA4\"");
}

// Keys compare as unsigned bytes: 'Z' (0x5A) < '_' (0x5F) < 'z' (0x7A) < 0xC3, so the UTF-8 key
// sorts last, after all the ASCII keys.
TEST(JsonWriter, OrdersMembersByUnsignedBytes) {
  JsonObjectWriter writer;
  writer.number("\xC3\xA4", 1).number("z", 2).number("Z", 3).number("_", 4);
  EXPECT_EQ(writer.finish(), "{\"Z\":3,\"_\":4,\"z\":2,\"\xC3\xA4\":1}");
}

}  // namespace
}  // namespace tw::bridge
