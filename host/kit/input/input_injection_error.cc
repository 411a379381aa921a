#include "host/kit/input/input_injection_error.h"

namespace tw::host {

std::string_view inputInjectionErrorName(InputInjectionError error) {
  switch (error) {
    case InputInjectionError::accessibilityRequired:
      return "accessibilityRequired";
    case InputInjectionError::invalidEvent:
      return "invalidEvent";
    case InputInjectionError::invalidSession:
      return "invalidSession";
    case InputInjectionError::outOfOrder:
      return "outOfOrder";
    case InputInjectionError::windowUnavailable:
      return "windowUnavailable";
    case InputInjectionError::windowNotFocused:
      return "windowNotFocused";
    case InputInjectionError::unsupportedKey:
      return "unsupportedKey";
    case InputInjectionError::injectionFailed:
      return "injectionFailed";
  }
  return "injectionFailed";
}

}  // namespace tw::host
