/*
 * Each function here renders one event document for the application through JsonObjectWriter, so
 * every event is one compact JSON object whose members appear in ascending byte order of their
 * names, whatever order the calls add them in. Enum values are turned into fixed lowercase words
 * by the small switch helpers, and 64-bit request ids, sequences and session ids are rendered by
 * the value_formats helpers and written as JSON strings. For example, resize_event(1920, 1080)
 * gives {"height":1080,"type":"resize","width":1920}.
 */
#include "core/bridge/events.h"

#include "core/bridge/json_writer.h"
#include "core/bridge/value_formats.h"

namespace tw::bridge {
namespace {

// A value outside the three named buttons reaches the line after the switch and is written as
// "primary".
std::string_view button_text(protocol::PointerButton button) {
  switch (button) {
    case protocol::PointerButton::Primary:
      return "primary";
    case protocol::PointerButton::Secondary:
      return "secondary";
    case protocol::PointerButton::Middle:
      return "middle";
  }
  return "primary";
}

std::string_view press_text(bool pressed) { return pressed ? "pressed" : "released"; }

}  // namespace

// The returned word is the "code" member of error_event; a value outside the listed codes is
// written as "internal".
std::string_view terminal_code_text(TerminalCode code) {
  switch (code) {
    case TerminalCode::Runtime:
      return "runtime";
    case TerminalCode::Bind:
      return "bind";
    case TerminalCode::Connection:
      return "connection";
    case TerminalCode::State:
      return "state";
    case TerminalCode::Session:
      return "session";
    case TerminalCode::WindowUnavailable:
      return "window_unavailable";
    case TerminalCode::CapabilityMismatch:
      return "capability_mismatch";
    case TerminalCode::Internal:
      return "internal";
    case TerminalCode::Command:
      return "command";
    case TerminalCode::Native:
      return "native";
  }
  return "internal";
}

// Only Hevc gives "hevc"; every other codec value is written as "h264".
std::string_view codec_text(protocol::VideoCodec codec) {
  return codec == protocol::VideoCodec::Hevc ? "hevc" : "h264";
}

std::string listening_event(std::string_view local_address) {
  return JsonObjectWriter().text("type", "listening").text("local_address", local_address).finish();
}

std::string connected_event() { return JsonObjectWriter().text("type", "connected").finish(); }

std::string attempt_closed_event(std::string_view reason) {
  // The call order does not matter here: finish sorts, so "reason" comes before "type" either way.
  return JsonObjectWriter().text("reason", reason).text("type", "attempt_closed").finish();
}

std::string window_list_request_event(std::uint64_t request_id) {
  // The request id is written with text(), so it arrives quoted as a JSON string and not as a
  // number.
  return JsonObjectWriter()
      .text("type", "window_list_request")
      .text("request_id", format_decimal64(request_id))
      .finish();
}

std::string select_window_event(std::uint64_t request_id, std::string_view window_id,
                                protocol::Uint128 session_id, protocol::VideoCodec codec) {
  return JsonObjectWriter()
      .text("type", "select_window")
      .text("request_id", format_decimal64(request_id))
      .text("window_id", window_id)
      .text("session_id", format_session_hex(session_id))
      .text("codec", codec_text(codec))
      .finish();
}

std::string resize_event(std::uint32_t width, std::uint32_t height) {
  return JsonObjectWriter()
      .text("type", "resize")
      .number("width", width)
      .number("height", height)
      .finish();
}

std::string end_session_requested_event(protocol::Uint128 session_id) {
  return JsonObjectWriter()
      .text("type", "end_session_requested")
      .text("session_id", format_session_hex(session_id))
      .finish();
}

std::string pointer_input_event(const protocol::PointerInput& input) {
  JsonObjectWriter writer;
  writer.text("type", "pointer_input")
      .text("session_id", format_session_hex(input.session_id))
      .text("sequence", format_decimal64(input.sequence))
      .number("x", input.x)
      .number("y", input.y);
  // An absent button is written as an explicit null, so the "button" member is present in every
  // pointer event; "button_state" follows the same rule below.
  if (input.button) {
    writer.text("button", button_text(*input.button));
  } else {
    writer.null("button");
  }
  if (input.button_state) {
    writer.text("button_state", press_text(*input.button_state == protocol::ButtonState::Pressed));
  } else {
    writer.null("button_state");
  }
  return writer.finish();
}

std::string scroll_input_event(const protocol::ScrollInput& input) {
  // The scroll deltas are the only signed values in these events, so they go through signed_number
  // and may carry a leading minus sign.
  return JsonObjectWriter()
      .text("type", "scroll_input")
      .text("session_id", format_session_hex(input.session_id))
      .text("sequence", format_decimal64(input.sequence))
      .signed_number("delta_x_milli_points", input.delta_x_milli_points)
      .signed_number("delta_y_milli_points", input.delta_y_milli_points)
      .finish();
}

std::string keyboard_input_event(const protocol::KeyboardInput& input) {
  return JsonObjectWriter()
      .text("type", "keyboard_input")
      .text("session_id", format_session_hex(input.session_id))
      .text("sequence", format_decimal64(input.sequence))
      .number("usb_hid_usage", input.usb_hid_usage)
      .text("state", press_text(input.state == protocol::KeyState::Pressed))
      .number("modifiers", input.modifiers)
      .boolean("repeat", input.repeat)
      .finish();
}

// The "code" word comes from terminal_code_text, so it matches the TerminalCode the run ended
// with.
std::string error_event(TerminalCode code) {
  return JsonObjectWriter().text("type", "error").text("code", terminal_code_text(code)).finish();
}

}  // namespace tw::bridge
