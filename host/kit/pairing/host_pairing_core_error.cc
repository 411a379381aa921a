/*
 * Gives the single German text for the pairing core's only error, shown by the tray.
 */
#include "host/kit/pairing/host_pairing_core_error.h"

namespace tw::host {

std::string describe(HostPairingCoreError error) {
  switch (error) {
    case HostPairingCoreError::unavailable:
      break;
  }
  return "Pairing ist in diesem Build nicht verfügbar. Der Host bleibt geschlossen.";
}

}  // namespace tw::host
