/*
 * Gives each WindowResizeError its case name for log lines.
 */
#include "host/kit/input/window_resize_values.h"

namespace tw::host {

std::string_view windowResizeErrorName(WindowResizeError error) {
  switch (error) {
    case WindowResizeError::accessibilityRequired:
      return "accessibilityRequired";
    case WindowResizeError::invalidSize:
      return "invalidSize";
    case WindowResizeError::windowUnavailable:
      return "windowUnavailable";
    case WindowResizeError::resizeRejected:
      return "resizeRejected";
    case WindowResizeError::restoreFailed:
      return "restoreFailed";
  }
  // Reached only by a value outside the five enumerators; such a value is named "restoreFailed".
  return "restoreFailed";
}

}  // namespace tw::host
