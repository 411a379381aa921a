// What the tray shows while a pairing session waits for a tablet.
#pragma once

#include <string>

#include "host/kit/stores/host_date.h"

namespace tw::host {

struct PairingPresentation {
  // "tellwind://pair/" followed by the encoded payload; shown as QR code and copyable code.
  std::string qrPayload;
  HostDate expiresAt;
  friend bool operator==(const PairingPresentation&, const PairingPresentation&) = default;
};

}  // namespace tw::host
