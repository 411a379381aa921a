/*
 * Maps a raw core runtime status to a bridge error by table lookup; the table follows the order of
 * the enum's first ten members.
 */
#include "host/kit/engine_bridge_error.h"

#include <array>

namespace tw::host {

EngineBridgeError engineBridgeError(std::uint32_t status) {
  using enum EngineBridgeError;
  static constexpr std::array<EngineBridgeError, 10> kByStatus{
      nullPointer,    invalidLength, invalidUTF8,  limitExceeded, invalidHandle,
      alreadyRunning, notRunning,    invalidState, invalidValue,  bufferTooSmall,
  };
  // Status 0 and anything above 11 fall through to internalFailure.
  if (status >= 1 && status <= kByStatus.size()) return kByStatus[status - 1];
  if (status == 11) return enginePanic;
  return internalFailure;
}

}  // namespace tw::host
