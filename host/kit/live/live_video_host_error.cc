/*
 * Maps each error and failure-phase case to its text form. caseName returns the enumerator's own
 * spelling, and rawValue returns the snake_case text used in phase log lines. Each switch has a
 * return after it as a fallback.
 */
#include "host/kit/live/live_video_host_error.h"

namespace tw::host {

std::string_view caseName(LiveVideoHostError error) {
  switch (error) {
    case LiveVideoHostError::invalidConfiguration:
      return "invalidConfiguration";
    case LiveVideoHostError::transportFailed:
      return "transportFailed";
    case LiveVideoHostError::captureFailed:
      return "captureFailed";
  }
  // Reached only for a value outside the declared cases, such as one cast from an out-of-range
  // integer, which then reads as transportFailed.
  return "transportFailed";
}

std::string_view caseName(LiveJSONError error) {
  switch (error) {
    case LiveJSONError::unreadableDocument:
      return "unreadableDocument";
    case LiveJSONError::unwritableDocument:
      return "unwritableDocument";
  }
  // Same fallback: an undeclared value reads as unreadableDocument.
  return "unreadableDocument";
}

std::string_view rawValue(LiveVideoFailurePhase phase) {
  switch (phase) {
    case LiveVideoFailurePhase::permission:
      return "permission";
    case LiveVideoFailurePhase::enumeration:
      return "enumeration";
    case LiveVideoFailurePhase::windowUnavailable:
      return "window_unavailable";
    case LiveVideoFailurePhase::resize:
      return "resize";
    case LiveVideoFailurePhase::capture:
      return "capture";
    case LiveVideoFailurePhase::encodeTransport:
      return "encode_transport";
  }
  // An undeclared phase logs as encode_transport.
  return "encode_transport";
}

}  // namespace tw::host
