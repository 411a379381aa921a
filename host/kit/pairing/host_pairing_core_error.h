// The one error of the pairing core adapter.
#pragma once

#include <cstdint>
#include <string>

namespace tw::host {

// Every failure of the pairing exports surfaces as unavailable; the tray shows its
// description to the user.
enum class HostPairingCoreError : std::uint8_t { unavailable };

[[nodiscard]] std::string describe(HostPairingCoreError error);

}  // namespace tw::host
