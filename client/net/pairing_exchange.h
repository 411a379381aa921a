// The tablet's side of a pairing: connect to the address of the pairing code with the host
// pinned, send the claim, sign the transcript over the challenge with the identity key, and
// confirm. The hooks let a caller change a step; the viewer leaves them empty.
#pragma once

#include <netinet/in.h>

#include <array>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/net/client_tls.h"
#include "core/pairing/pairing_records.h"
#include "core/transport/quic_connection.h"

namespace tw::client {

// The viewer's pairing identity: its Ed25519 identity key (the raw public key and a signer)
// and the TLS certificate the host will trust.
struct PairingIdentity {
  std::array<std::uint8_t, 32> identityPublicKey{};
  std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)> sign;
  // certificate, key and issuers; the host pin comes from the pairing code.
  ClientTlsOptions tls;
};

// Steps a caller may change; each is optional.
struct PairingHooks {
  bool openStream = true;
  std::function<void(pairing::PairingClaim&)> editClaim;
  std::function<void(std::vector<std::uint8_t>& encodedClaim)> editEncodedClaim;
  std::function<void(std::vector<std::uint8_t>& claimFrame)> editClaimFrame;
  std::function<void(std::vector<std::uint8_t>& proof)> editProof;
  // Writes a whole frame (length and payload) in place of one write.
  std::function<asio::awaitable<transport::IoStatus>(
      transport::QuicConnection&, std::int64_t stream, const std::vector<std::uint8_t>&frame,
      transport::Clock::time_point deadline)>
      writeClaimFrame, writeProofFrame;
  std::function<void()> afterChallenge;
  std::uint8_t confirmation = 0x01;
};

// How far the tablet got, and how the host ended the connection.
struct PairingResult {
  enum class Stage { NotConnected, Connected, ChallengeReceived, Accepted, Completed };
  // Completed: the tablet confirmed, then saw the FIN of the host's stream while the connection
  // was still open, then the host's close with code 0.
  Stage stage = Stage::NotConnected;
  bool host_fin_before_close = false;
  std::optional<transport::CloseRecord> close;
};

struct PairingOptions {
  // Local address to send from; empty binds the wildcard address.
  std::string localAddress;
  std::chrono::seconds stepLimit{15};
  PairingHooks hooks;
};

// The device id the host will know the identity by: SHA-256 of the key's SubjectPublicKeyInfo.
[[nodiscard]] pairing::Digest32 pairingDeviceId(const std::array<std::uint8_t, 32>& publicKey);

asio::awaitable<PairingResult> pairWithHost(asio::io_context& io,
                                            const pairing::PairingQrPayload& payload,
                                            const PairingIdentity& identity,
                                            PairingOptions options = {});

}  // namespace tw::client
