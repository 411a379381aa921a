// The errors of a live session and the phases in which its frame path can fail.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace tw::host {

// Declaration order is part of the contract.
enum class LiveVideoHostError : std::uint8_t {
  invalidConfiguration,
  transportFailed,
  captureFailed,
};

// What the JSON reader or writer refused: an event that is not a JSON document, or a
// dictionary that cannot be written (a text that is not UTF-8).
enum class LiveJSONError : std::uint8_t {
  unreadableDocument,
  unwritableDocument,
};

// A transport or session failure: one of the host's own errors or the JSON codec's.
using LiveSessionError = std::variant<LiveVideoHostError, LiveJSONError>;

// Declaration order is part of the contract; the raw value goes into "phase=" log lines.
enum class LiveVideoFailurePhase : std::uint8_t {
  permission,
  enumeration,
  windowUnavailable,
  resize,
  capture,
  encodeTransport,
};

[[nodiscard]] std::string_view caseName(LiveVideoHostError error);
[[nodiscard]] std::string_view caseName(LiveJSONError error);
[[nodiscard]] std::string_view rawValue(LiveVideoFailurePhase phase);

}  // namespace tw::host
