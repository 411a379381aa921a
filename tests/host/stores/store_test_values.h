// Records and configurations the store tests build on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/kit/stores/host_network_configuration.h"
#include "host/kit/stores/trusted_device_record.h"

namespace tw::host::test {

// A valid record whose id is 64 copies of `digit` (a lowercase hex digit).
inline TrustedDeviceRecord deviceRecord(char digit, double pairedAt = 700'000'000.0,
                                        std::string name = "iPad von Anna") {
  // The lengths here (a 64-character id, two 32-byte keys, a non-empty name) are the ones the
  // record-validation test treats as valid; lastSeen and revokedAt stay unset.
  return TrustedDeviceRecord{
      .id = std::string(64, digit),
      .identityPublicKey = std::vector<std::uint8_t>(32, 0x11),
      .tlsSPKI = std::vector<std::uint8_t>(32, 0xab),
      .name = std::move(name),
      .pairedAt = HostDate{pairedAt},
  };
}

// Copies each byte of the text one for one, with no terminator added, so a document string can be
// handed straight to a backend's replace.
inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

inline HostNetworkConfiguration networkConfiguration(std::string address = "10.77.0.1",
                                                     double notAfter = 4'000'000'000.0) {
  // notBefore is negative and notAfter defaults to 4,000,000,000 seconds, so the configuration
  // spans a wide window; the certificate and key bytes have fixed lengths of 300 and 120.
  return HostNetworkConfiguration{
      .bindAddress = std::move(address),
      .port = kDefaultHostPort,
      .certificateDER = std::vector<std::uint8_t>(300, 0x30),
      .privateKeyPKCS8 = std::vector<std::uint8_t>(120, 0x31),
      .notBefore = HostDate{-800'000'000.0},
      .notAfter = HostDate{notAfter},
  };
}

}  // namespace tw::host::test
