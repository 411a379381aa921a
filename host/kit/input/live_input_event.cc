#include "host/kit/input/live_input_event.h"

#include <cmath>
#include <limits>
#include <string>

namespace tw::host {
namespace {

using Json = nlohmann::json;
using Decoded = std::expected<LiveInputEvent, InputInjectionError>;

constexpr std::int64_t kScrollDeltaBound = 1'000'000;

const Json* member(const Json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string* textMember(const Json& object, const char* name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A JSON number that is not a boolean, has no fractional part and lies in [low, high].
std::optional<std::int64_t> integerMember(const Json& object, const char* name, std::int64_t low,
                                          std::int64_t high) {
  const Json* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) return std::nullopt;
    auto signedNumber = static_cast<std::int64_t>(number);
    if (signedNumber < low) return std::nullopt;
    return signedNumber;
  }
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    if (number < low || number > high) return std::nullopt;
    return number;
  }
  if (value->is_number_float()) {
    double number = value->get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // The bounds used here are far inside the range doubles hold exactly.
    if (number < static_cast<double>(low) || number > static_cast<double>(high)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// Decimal text of a 64-bit unsigned number: optional "+", or "-" only before zero.
std::optional<std::uint64_t> decimal64(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

// A member that is missing or null is absent; any other non-text value is an error.
std::expected<std::optional<std::string>, InputInjectionError> optionalText(const Json& object,
                                                                            const char* name) {
  const Json* value = member(object, name);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(InputInjectionError::invalidEvent);
  return std::optional<std::string>{value->get<std::string>()};
}

Decoded decodePointer(const Json& event, std::uint64_t sequence) {
  auto x = integerMember(event, "x", 0, 65535);
  auto y = integerMember(event, "y", 0, 65535);
  if (!x || !y) return std::unexpected(InputInjectionError::invalidEvent);
  auto button = optionalText(event, "button");
  auto state = optionalText(event, "button_state");
  if (!button || !state) return std::unexpected(InputInjectionError::invalidEvent);
  PointerInputEvent pointer{.sequence = sequence,
                            .x = static_cast<std::uint16_t>(*x),
                            .y = static_cast<std::uint16_t>(*y)};
  if (button->has_value() != state->has_value()) {
    return std::unexpected(InputInjectionError::invalidEvent);
  }
  if (button->has_value()) {
    const std::string& name = **button;
    if (name == "primary") {
      pointer.button = MouseButton::left;
    } else if (name == "secondary") {
      pointer.button = MouseButton::right;
    } else if (name == "middle") {
      pointer.button = MouseButton::center;
    } else {
      return std::unexpected(InputInjectionError::invalidEvent);
    }
    const std::string& pressed = **state;
    if (pressed != "pressed" && pressed != "released") {
      return std::unexpected(InputInjectionError::invalidEvent);
    }
    pointer.pressed = pressed == "pressed";
  }
  return LiveInputEvent{pointer};
}

Decoded decodeScroll(const Json& event, std::uint64_t sequence) {
  auto dx = integerMember(event, "delta_x_milli_points", -kScrollDeltaBound, kScrollDeltaBound);
  auto dy = integerMember(event, "delta_y_milli_points", -kScrollDeltaBound, kScrollDeltaBound);
  if (!dx || !dy) return std::unexpected(InputInjectionError::invalidEvent);
  return LiveInputEvent{ScrollInputEvent{.sequence = sequence,
                                         .deltaXMillipoints = static_cast<std::int32_t>(*dx),
                                         .deltaYMillipoints = static_cast<std::int32_t>(*dy)}};
}

Decoded decodeKeyboard(const Json& event, std::uint64_t sequence) {
  auto usage = integerMember(event, "usb_hid_usage", 1, 65535);
  auto modifiers = integerMember(event, "modifiers", 0, 255);
  const Json* repeat = member(event, "repeat");
  const std::string* state = textMember(event, "state");
  if (!usage || !modifiers || repeat == nullptr || !repeat->is_boolean() || state == nullptr) {
    return std::unexpected(InputInjectionError::invalidEvent);
  }
  if (*state != "pressed" && *state != "released") {
    return std::unexpected(InputInjectionError::invalidEvent);
  }
  return LiveInputEvent{KeyboardInputEvent{.sequence = sequence,
                                           .usbHIDUsage = static_cast<std::uint16_t>(*usage),
                                           .pressed = *state == "pressed",
                                           .modifiers = static_cast<std::uint8_t>(*modifiers),
                                           .repeatEvent = repeat->get<bool>()}};
}

}  // namespace

Decoded LiveInputEvent::decode(const Json& event, std::string_view expectedSessionID) {
  if (!event.is_object()) return std::unexpected(InputInjectionError::invalidEvent);
  const std::string* session = textMember(event, "session_id");
  if (session == nullptr || *session != expectedSessionID) {
    return std::unexpected(InputInjectionError::invalidEvent);
  }
  const std::string* sequenceText = textMember(event, "sequence");
  if (sequenceText == nullptr) return std::unexpected(InputInjectionError::invalidEvent);
  auto sequence = decimal64(*sequenceText);
  if (!sequence) return std::unexpected(InputInjectionError::invalidEvent);
  const std::string* type = textMember(event, "type");
  if (type == nullptr) return std::unexpected(InputInjectionError::invalidEvent);
  if (*type == "pointer_input") return decodePointer(event, *sequence);
  if (*type == "scroll_input") return decodeScroll(event, *sequence);
  if (*type == "keyboard_input") return decodeKeyboard(event, *sequence);
  return std::unexpected(InputInjectionError::invalidEvent);
}

Decoded LiveInputEvent::decodeText(std::string_view document, std::string_view expectedSessionID) {
  Json event = Json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded()) return std::unexpected(InputInjectionError::invalidEvent);
  return decode(event, expectedSessionID);
}

std::uint64_t LiveInputEvent::sequence() const {
  return std::visit([](const auto& event) { return event.sequence; }, value);
}

}  // namespace tw::host
