// The fixed parts of the host's DNS-SD announcement and the checks its values pass.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/kit/pairing/host_pairing_core_error.h"

namespace tw::host {

// A namespace in struct form: constants and pure functions, no instances.
struct BonjourHostDiscoveryContract {
  BonjourHostDiscoveryContract() = delete;

  static constexpr std::string_view serviceType = "_tellwind._udp.";
  static constexpr std::string_view domain = "local.";
  static constexpr std::string_view protocolVersion = "1";

  // "Tellwind-" and the first 12 characters of the host id: 21 characters for a valid id.
  [[nodiscard]] static std::string instanceName(std::string_view hostID);

  // The TXT record of RFC 6763 (per entry one length byte, then key "=" value) with the
  // entries "v", "host_id" and "address", in that order. The host id must be exactly 64
  // lowercase hexadecimal digits, and the address must read as four octets in a private
  // IPv4 range (10/8, 172.16/12, 192.168/16); either failing gives unavailable. The
  // address text goes in as passed, never rebuilt from its octets.
  [[nodiscard]] static std::expected<std::vector<std::uint8_t>, HostPairingCoreError> txtRecord(
      std::string_view hostID, std::string_view address);
};

}  // namespace tw::host
