/*
 * Converts between the exported TwInputEvent record and runtime::InputEvent one field at a time;
 * the record carries the session id as two separate halves, the runtime as one high/low pair.
 */
#include "core/ffi/input_records.h"

namespace tw::ffi {

runtime::InputEvent from_record(const TwInputEvent& r) {
  return {
      .kind = r.kind,
      .session_id = {r.session_id_high, r.session_id_low},
      .sequence = r.sequence,
      .x = r.x,
      .y = r.y,
      .button = r.button,
      .button_state = r.button_state,
      .delta_x = r.delta_x,
      .delta_y = r.delta_y,
      .usb_hid_usage = r.usb_hid_usage,
      .key_state = r.key_state,
      .modifiers = r.modifiers,
      .repeat = r.repeat,
  };
}

TwInputEvent to_record(const runtime::InputEvent& e) {
  // Value-initialised, so every field not assigned below, the reserved ones included, goes out as
  // zero.
  TwInputEvent r{};
  r.kind = e.kind;
  r.session_id_high = e.session_id.high;
  r.session_id_low = e.session_id.low;
  r.sequence = e.sequence;
  r.x = e.x;
  r.y = e.y;
  r.button = e.button;
  r.button_state = e.button_state;
  r.delta_x = e.delta_x;
  r.delta_y = e.delta_y;
  r.usb_hid_usage = e.usb_hid_usage;
  r.key_state = e.key_state;
  r.modifiers = e.modifiers;
  r.repeat = e.repeat;
  return r;
}

}  // namespace tw::ffi
