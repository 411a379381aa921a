/*
 * Copies fields one by one between the kit's values and the core's C records, and does so in both
 * directions for input events. Booleans go out as the bytes 1 and 0, and only 1 reads as true on
 * the way back. Enums travel as their raw numbers.
 */
#include "host/kit/engine_records.h"

namespace tw::host {

TwFrame frameRecord(const HostFrame& frame) {
  TwFrame record{};
  record.session_id_high = frame.sessionID.high;
  record.session_id_low = frame.sessionID.low;
  record.sequence = frame.sequence;
  record.presentation_time_us = frame.presentationTimeMicroseconds;
  record.key_frame = frame.isKeyFrame ? 1 : 0;
  // data and data_len alias the frame's vector without copying, so the record must not outlive the
  // frame.
  record.data = frame.data.data();
  record.data_len = frame.data.size();
  return record;
}

TwInputEvent inputEventRecord(const HostInputEvent& event) {
  TwInputEvent record{};
  // The enum's underlying values 1 to 3 go out unchanged, and hostInputEvent accepts only those
  // values back.
  record.kind = static_cast<std::uint32_t>(event.kind);
  record.session_id_high = event.sessionID.high;
  record.session_id_low = event.sessionID.low;
  record.sequence = event.sequence;
  record.x = event.x;
  record.y = event.y;
  record.button = event.button;
  record.button_state = event.buttonState;
  record.delta_x = event.deltaXMillipoints;
  record.delta_y = event.deltaYMillipoints;
  record.usb_hid_usage = event.usbHIDUsage;
  record.key_state = event.keyState;
  record.modifiers = event.modifiers;
  record.repeat = event.isRepeat ? 1 : 0;
  return record;
}

std::expected<HostInputEvent, EngineBridgeError> hostInputEvent(const TwInputEvent& record) {
  const auto kind = hostInputKind(record.kind);
  // An unknown kind fails the whole conversion; the other fields pass through unchecked, so for
  // example a button of 7 survives.
  if (!kind) return std::unexpected(EngineBridgeError::invalidValue);
  return HostInputEvent{
      .kind = *kind,
      .sessionID = {record.session_id_high, record.session_id_low},
      .sequence = record.sequence,
      .x = record.x,
      .y = record.y,
      .button = record.button,
      .buttonState = record.button_state,
      .deltaXMillipoints = record.delta_x,
      .deltaYMillipoints = record.delta_y,
      .usbHIDUsage = record.usb_hid_usage,
      .keyState = record.key_state,
      .modifiers = record.modifiers,
      .isRepeat = record.repeat == 1,
  };
}

FrameCopyMetrics frameCopyMetrics(const TwFrameCopyMetrics& record) {
  return {
      .submissions = record.submissions,
      .inboundCopies = record.inbound_copies,
      .inboundBytes = record.inbound_bytes,
      .outboundCopies = record.outbound_copies,
      .outboundBytes = record.outbound_bytes,
  };
}

}  // namespace tw::host
