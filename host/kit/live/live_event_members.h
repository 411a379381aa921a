// Reading members of the live host's event dictionaries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/kit/live/live_video_sending.h"

namespace tw::host {

// The member's text, or null when it is missing or not text.
[[nodiscard]] inline const std::string* textMember(const LiveDictionary& event, const char* name) {
  const auto found = event.find(name);
  if (found == event.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// The member as an integer of at least 1 (a JSON number without fraction), else nullopt.
[[nodiscard]] inline std::optional<std::int64_t> positiveIntegerMember(const LiveDictionary& event,
                                                                       const char* name) {
  const auto found = event.find(name);
  if (found == event.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value < 1 || value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value < 1) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace tw::host
