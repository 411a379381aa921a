// The tablet side of a pairing, for tests: an Ed25519 identity key, an ECDSA client certificate
// with clientAuth, the client library's exchange, and ways to break it on purpose.
#pragma once

#include <netinet/in.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/net/pairing_exchange.h"
#include "core/pairing/pairing_records.h"
#include "core/transport/quic_connection.h"
#include "tests/pairing/ed25519_test_key.h"
#include "tests/security/test_certificates.h"

namespace tw::pairing::test {

enum class PairingFault {
  None,
  WrongSecret,          // the claim's secret differs from the grant's in one byte
  ClaimForOtherPin,     // the claim names a TLS key other than the certificate's
  IdentityKey33,        // a 33-byte identity key (valid for the claim record itself)
  OversizedClaimFrame,  // a frame header announcing 20,481 bytes, and no payload
  TrailingClaimByte,    // one byte after a valid claim inside the frame
  ShortProof,           // 63 bytes of signature
  WrongProof,           // a 64-byte signature with one bit flipped
  ConfirmationZero,     // confirms with 0x00
  NeverOpenStream,      // completes the handshake, then stays silent
  TrickleClaim,         // sends the claim frame one byte at a time, 200 ms apart
  TrickleProof,         // sends the proof frame one byte at a time, 200 ms apart
  ForeignDeviceId,      // claims a device id that is not the hash of its identity key
};

struct PairingClientOptions {
  PairingFault fault = PairingFault::None;
  // Presents the client certificate together with the certificate that issued it.
  bool two_certificate_chain = false;
  // Runs once the challenge has arrived, before the proof is sent.
  std::function<void()> after_challenge;
};

// How far the tablet got, and how the host ended the connection (stage NotConnected, Connected,
// ChallengeReceived, Accepted, Completed).
using PairingClientResult = client::PairingResult;

class PairingClient {
 public:
  PairingClient();

  // Connects from 10.77.0.2 to the address of the QR payload and pairs. The host's certificate
  // must carry the payload's pin.
  asio::awaitable<PairingClientResult> pair(asio::io_context& runtime,
                                            const PairingQrPayload& payload,
                                            PairingClientOptions options = {});

  [[nodiscard]] const Ed25519TestKey& identity() const { return identity_; }
  [[nodiscard]] const Digest32& device_id() const { return device_id_; }
  [[nodiscard]] const security::testing::TestCertificate& certificate() const {
    return certificate_;
  }

 private:
  Ed25519TestKey identity_;
  Digest32 device_id_{};
  security::testing::TestCertificate issuer_;
  security::testing::TestCertificate certificate_;
};

}  // namespace tw::pairing::test
