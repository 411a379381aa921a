/*
 * Checks records handed in for video frames, input events and window lists by building the
 * protocol message each one stands for and running protocol::validate on it. Cheap range and size
 * checks come first, so bad enum-like fields map to FieldOutOfRange and oversized data is refused
 * before it is copied. On success, each Admitted value is built through its private constructor.
 * It keeps either the original record or the data copied into the message.
 */
#include "core/runtime/admission.h"

#include <optional>
#include <string>

#include "core/protocol/validation.h"

namespace tw::runtime {
namespace {

using protocol::Uint128;

bool valid(const protocol::Message& message) { return protocol::validate(message).has_value(); }

std::expected<protocol::Message, AdmissionError> pointer_message(const InputEvent& e) {
  // The value -1 stands for an absent button or state, and any other value outside -1..2 or -1..1
  // is refused before it is cast to a protocol enum.
  if (e.button < -1 || e.button > 2 || e.button_state < -1 || e.button_state > 1) {
    return std::unexpected(AdmissionError::FieldOutOfRange);
  }
  protocol::PointerInput m{.session_id = e.session_id, .sequence = e.sequence, .x = e.x, .y = e.y};
  // Leaving an optional empty for -1 lets validation catch a button given without a state, or a
  // state without a button.
  if (e.button != -1) m.button = static_cast<protocol::PointerButton>(e.button);
  if (e.button_state != -1) m.button_state = static_cast<protocol::ButtonState>(e.button_state);
  return m;
}

std::expected<protocol::Message, AdmissionError> keyboard_message(const InputEvent& e) {
  // Only 0 and 1 are accepted for key state and repeat, and repeat 1 becomes true.
  if (e.key_state > 1 || e.repeat > 1) return std::unexpected(AdmissionError::FieldOutOfRange);
  return protocol::KeyboardInput{.session_id = e.session_id,
                                 .sequence = e.sequence,
                                 .usb_hid_usage = e.usb_hid_usage,
                                 .state = static_cast<protocol::KeyState>(e.key_state),
                                 .modifiers = e.modifiers,
                                 .repeat = e.repeat == 1};
}

std::expected<protocol::Message, AdmissionError> input_message(const InputEvent& e) {
  switch (static_cast<InputEventKind>(e.kind)) {
    case InputEventKind::Pointer:
      return pointer_message(e);
    case InputEventKind::Scroll:
      return protocol::ScrollInput{.session_id = e.session_id,
                                   .sequence = e.sequence,
                                   .delta_x_milli_points = e.delta_x,
                                   .delta_y_milli_points = e.delta_y};
    case InputEventKind::Keyboard:
      return keyboard_message(e);
  }
  // Reached when kind holds a value outside the three enumerators.
  return std::unexpected(AdmissionError::FieldOutOfRange);
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  // Copies the bytes as they are, leaving UTF-8 and control-character checks to validate_window.
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::expected<AdmittedFrame, AdmissionError> admit_frame(const FrameMetadata& metadata,
                                                         std::span<const std::uint8_t> data) {
  if (metadata.session_id.is_zero()) return std::unexpected(AdmissionError::ZeroSessionId);
  if (metadata.key_frame > 1) return std::unexpected(AdmissionError::FieldOutOfRange);
  // Validation refuses it anyway; this keeps an oversized frame from being copied first.
  if (data.size() > protocol::kMaxVideoFrameBytes) {
    return std::unexpected(AdmissionError::Rejected);
  }
  protocol::Message message = protocol::VideoFrame{
      .session_id = metadata.session_id,
      .sequence = metadata.sequence,
      .presentation_time_us = metadata.presentation_time_us,
      .key_frame = metadata.key_frame == 1,
      .data = protocol::Bytes(data.begin(), data.end()),
  };
  if (!valid(message)) return std::unexpected(AdmissionError::Rejected);
  // The bytes moved out are the ones validation just checked, so the frame data is copied only
  // once.
  return AdmittedFrame(metadata, std::move(std::get<protocol::VideoFrame>(message).data));
}

std::expected<AdmittedInput, AdmissionError> admit_input(const InputEvent& event) {
  if (event.session_id.is_zero()) return std::unexpected(AdmissionError::ZeroSessionId);
  auto message = input_message(event);
  if (!message) return std::unexpected(message.error());
  if (!valid(*message)) return std::unexpected(AdmissionError::Rejected);
  // Only the original event is kept; the message built from it serves just for the checks.
  return AdmittedInput(event);
}

std::expected<AdmittedWindows, AdmissionError> admit_windows(std::span<const WindowBytes> windows) {
  if (windows.size() > protocol::kMaxWindows) return std::unexpected(AdmissionError::Rejected);
  // Validation refuses over-long strings anyway; this keeps them from being copied first.
  for (const WindowBytes& window : windows) {
    if (window.id.size() > protocol::kMaxWindowIdBytes ||
        window.title.size() > protocol::kMaxWindowTitleBytes) {
      return std::unexpected(AdmissionError::Rejected);
    }
  }
  // Request id 1 only meets the non-zero rule of check_window_list; of the list, only its windows
  // are kept.
  protocol::WindowList list{.request_id = 1};
  list.windows.reserve(windows.size());
  for (const WindowBytes& window : windows) {
    list.windows.push_back({.id = text_of(window.id), .title = text_of(window.title)});
  }
  protocol::Message message = std::move(list);
  // This step also refuses duplicate ids, empty strings, ill-formed UTF-8 and control characters.
  if (!valid(message)) return std::unexpected(AdmissionError::Rejected);
  return AdmittedWindows(std::move(std::get<protocol::WindowList>(message).windows));
}

}  // namespace tw::runtime
