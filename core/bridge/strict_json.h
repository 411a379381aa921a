// Strict reading of the documents the application hands to the bridge.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tw::bridge {

using JsonValue = simdjson::dom::element;

// Exactly one JSON value, optionally surrounded by whitespace; the parser owns the result.
[[nodiscard]] std::optional<JsonValue> parse_single_value(simdjson::dom::parser& parser,
                                                          std::span<const std::uint8_t> document);

// The members of one object, looked up by the names the object accepts. A name not
// listed, or a listed name given twice, rejects the object; absence is left to the caller.
class Members {
 public:
  [[nodiscard]] static std::optional<Members> read(JsonValue value,
                                                   std::span<const std::string_view> names);

  // The member at `index` of the accepted names, if it was given (null included).
  [[nodiscard]] std::optional<JsonValue> get(std::size_t index) const { return values_[index]; }

 private:
  std::vector<std::optional<JsonValue>> values_;
};

// A required member must be present and not null.
[[nodiscard]] std::optional<std::string_view> required_string(std::optional<JsonValue> member);
[[nodiscard]] std::optional<bool> required_bool(std::optional<JsonValue> member);
// A JSON integer from 0 to 2^32 - 1: no fraction, no exponent, no minus sign.
[[nodiscard]] std::optional<std::uint32_t> required_u32(std::optional<JsonValue> member);

// An optional text member: absent and null both mean absent; any other non-string rejects.
struct OptionalString {
  bool ok = false;
  std::optional<std::string_view> value;
};
[[nodiscard]] OptionalString optional_string(std::optional<JsonValue> member);

// The value of member "type" of an object, when the object has exactly one such string.
[[nodiscard]] std::optional<std::string_view> type_member(JsonValue value);

}  // namespace tw::bridge
