/*
 * Reads application documents with the simdjson DOM and refuses anything unexpected.
 * parse_single_value turns bytes into one element owned by the caller's parser. Members::read maps
 * an object's keys onto a list of accepted names, and the required_ and optional_ helpers then
 * type-check each slot. Every failure comes back as nullopt or ok=false, with no error detail.
 * Views and elements point into the parser, so it must outlive them.
 */
#include "core/bridge/strict_json.h"

#include <algorithm>

namespace tw::bridge {

std::optional<JsonValue> parse_single_value(simdjson::dom::parser& parser,
                                            std::span<const std::uint8_t> document) {
  JsonValue value;
  // The DOM parser validates the whole input, UTF-8 included, and refuses anything after
  // the first value.
  if (parser.parse(document.data(), document.size()).get(value) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// Index i of the result matches names[i]. For example, with names {"type","id"}, the object
// {"id":1} gives an empty get(0) and a get(1) holding 1, while {"x":0} or {"id":1,"id":2} gives
// nullopt.
std::optional<Members> Members::read(JsonValue value, std::span<const std::string_view> names) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  Members members;
  members.values_.resize(names.size());
  for (auto field : object) {
    auto it = std::find(names.begin(), names.end(), field.key);
    if (it == names.end()) return std::nullopt;
    auto& slot = members.values_[static_cast<std::size_t>(it - names.begin())];
    // The DOM parser accepts duplicate keys, so they are refused here.
    if (slot) return std::nullopt;
    slot = field.value;
  }
  return members;
}

std::optional<std::string_view> required_string(std::optional<JsonValue> member) {
  std::string_view text;
  if (!member || member->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

std::optional<bool> required_bool(std::optional<JsonValue> member) {
  bool flag = false;
  if (!member || member->get_bool().get(flag) != simdjson::SUCCESS) return std::nullopt;
  return flag;
}

// Only INT64 elements can pass. 4294967295 is accepted, 4294967296 and -1 fail the range test, and
// 1.0 or 1e3 arrive as DOUBLE and fall to default.
std::optional<std::uint32_t> required_u32(std::optional<JsonValue> member) {
  if (!member) return std::nullopt;
  // Numbers with a fraction or an exponent are doubles on the tape, whatever their value.
  switch (member->type()) {
    case simdjson::dom::element_type::INT64: {
      const std::int64_t v = member->get_int64().value_unsafe();
      if (v < 0 || v > INT64_C(0xFFFFFFFF)) return std::nullopt;
      return static_cast<std::uint32_t>(v);
    }
    case simdjson::dom::element_type::UINT64:
      return std::nullopt;  // above 2^63, far above 2^32
    default:
      return std::nullopt;
  }
}

OptionalString optional_string(std::optional<JsonValue> member) {
  if (!member || member->is_null()) return {.ok = true, .value = std::nullopt};
  std::string_view text;
  if (member->get_string().get(text) != simdjson::SUCCESS) return {};
  return {.ok = true, .value = text};
}

// Every member is scanned, so a second "type" key or a non-string value rejects the object. A
// missing key also gives nullopt.
std::optional<std::string_view> type_member(JsonValue value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<std::string_view> type;
  for (auto field : object) {
    if (field.key != "type") continue;
    std::string_view text;
    if (type || field.value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    type = text;
  }
  return type;
}

}  // namespace tw::bridge
