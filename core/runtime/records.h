// The values the core runtime keeps, field for field as the exported records carry them.
#pragma once

#include <cstdint>

#include "core/protocol/message.h"

namespace tw::runtime {

// Kinds of a queued input event, as numbered in the exported record.
enum class InputEventKind : std::uint32_t { Pointer = 1, Scroll = 2, Keyboard = 3 };

// One input event exactly as it was submitted; kind and the other fields stay raw so
// that a taken event reads back as the record that went in.
struct InputEvent {
  std::uint32_t kind = 0;
  protocol::Uint128 session_id;
  std::uint64_t sequence = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::int32_t button = -1;
  std::int32_t button_state = -1;
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
  std::uint16_t usb_hid_usage = 0;
  std::uint32_t key_state = 0;
  std::uint8_t modifiers = 0;
  std::uint8_t repeat = 0;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Everything of a video frame but its bytes.
struct FrameMetadata {
  protocol::Uint128 session_id;
  std::uint64_t sequence = 0;
  std::uint64_t presentation_time_us = 0;
  std::uint8_t key_frame = 0;

  friend bool operator==(const FrameMetadata&, const FrameMetadata&) = default;
};

}  // namespace tw::runtime
