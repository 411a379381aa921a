// The errors of the core runtime bridge, one per status of the core runtime family.
#pragma once

#include <cstdint>

namespace tw::host {

// Declaration order is part of the contract.
enum class EngineBridgeError : std::uint8_t {
  nullPointer,
  invalidLength,
  invalidUTF8,
  limitExceeded,
  invalidHandle,
  alreadyRunning,
  notRunning,
  invalidState,
  invalidValue,
  bufferTooSmall,
  unsupportedABIVersion,  // raised by the version check, never by a status
  enginePanic,
  internalFailure,
};

// The error for a non-zero core runtime status: 1 to 10 in order, 11 enginePanic, and
// internalFailure for 12 and for any number outside the table.
[[nodiscard]] EngineBridgeError engineBridgeError(std::uint32_t status);

}  // namespace tw::host
