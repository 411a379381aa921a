// Reading and writing the members the stored documents share (kit-internal).
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/stores/base64.h"
#include "host/kit/stores/host_date.h"

namespace tw::host::json_fields {

// Parses without exceptions; nullopt for anything that is not one JSON value.
[[nodiscard]] inline std::optional<nlohmann::json> parse(std::span<const std::uint8_t> bytes) {
  auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

[[nodiscard]] inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

[[nodiscard]] inline std::optional<std::string> text(const nlohmann::json& object,
                                                     const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

[[nodiscard]] inline std::optional<std::vector<std::uint8_t>> bytes(const nlohmann::json& object,
                                                                    const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return decodeBase64(value->get_ref<const std::string&>());
}

[[nodiscard]] inline std::optional<HostDate> date(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  return HostDate{value.get<double>()};
}

[[nodiscard]] inline std::optional<HostDate> date(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return date(*value);
}

// A date member that may be missing (or null); nullopt-of-nullopt marks a value that is
// there but not a date.
[[nodiscard]] inline std::optional<std::optional<HostDate>> optionalDate(
    const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<HostDate>{};
  auto parsed = date(*value);
  if (!parsed) return std::nullopt;
  return std::optional<HostDate>{*parsed};
}

[[nodiscard]] inline bool writable(HostDate date) {
  return std::isfinite(date.secondsSinceReferenceDate);
}

// Compact JSON, members sorted; nullopt when a text is not UTF-8.
[[nodiscard]] inline std::optional<std::string> dump(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tw::host::json_fields
