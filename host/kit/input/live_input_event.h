// One input event of the tablet, decoded from the live host's input event document.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "host/kit/input/input_injection_error.h"

namespace tw::host {

// The injector's button numbers.
enum class MouseButton : std::uint8_t { left = 0, right = 1, center = 2 };

struct PointerInputEvent {
  std::uint64_t sequence = 0;
  std::uint16_t x = 0;  // 0 is the window's first column, 65,535 its last
  std::uint16_t y = 0;
  // Both present (a press or release at x, y) or both absent (a move).
  std::optional<MouseButton> button;
  std::optional<bool> pressed;
  friend bool operator==(const PointerInputEvent&, const PointerInputEvent&) = default;
};

struct ScrollInputEvent {
  std::uint64_t sequence = 0;
  std::int32_t deltaXMillipoints = 0;  // each within -1,000,000 ... 1,000,000
  std::int32_t deltaYMillipoints = 0;
  friend bool operator==(const ScrollInputEvent&, const ScrollInputEvent&) = default;
};

struct KeyboardInputEvent {
  std::uint64_t sequence = 0;
  std::uint16_t usbHIDUsage = 0;  // never 0
  bool pressed = false;
  std::uint8_t modifiers = 0;
  bool repeatEvent = false;
  friend bool operator==(const KeyboardInputEvent&, const KeyboardInputEvent&) = default;
};

struct LiveInputEvent {
  std::variant<PointerInputEvent, ScrollInputEvent, KeyboardInputEvent> value;

  // Reads one "pointer_input", "scroll_input" or "keyboard_input" event. Anything else,
  // including an event of another session than `expectedSessionID`, is invalidEvent.
  [[nodiscard]] static std::expected<LiveInputEvent, InputInjectionError> decode(
      const nlohmann::json& event, std::string_view expectedSessionID);

  // The same for the event's JSON text; text that is not one JSON document is invalidEvent.
  [[nodiscard]] static std::expected<LiveInputEvent, InputInjectionError> decodeText(
      std::string_view document, std::string_view expectedSessionID);

  [[nodiscard]] std::uint64_t sequence() const;
  friend bool operator==(const LiveInputEvent&, const LiveInputEvent&) = default;
};

}  // namespace tw::host
