// The errors of input injection, shared by the service and the platform injector.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::host {

// Declaration order is part of the contract; the live video host logs the case name.
enum class InputInjectionError : std::uint8_t {
  accessibilityRequired,
  invalidEvent,
  invalidSession,
  outOfOrder,
  windowUnavailable,
  windowNotFocused,
  unsupportedKey,
  injectionFailed,
};

// The case name, for example "windowNotFocused".
[[nodiscard]] std::string_view inputInjectionErrorName(InputInjectionError error);

}  // namespace tw::host
