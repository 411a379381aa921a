// The transcript a tablet signs to prove its identity key, and its verification.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "core/pairing/pairing_records.h"

namespace tw::pairing {

inline constexpr std::size_t kTranscriptSize = 290;
inline constexpr std::size_t kChallengeSize = 32;
inline constexpr std::size_t kProofSize = 64;
inline constexpr std::size_t kEd25519PublicKeySize = 32;

using Transcript = std::array<std::uint8_t, kTranscriptSize>;

// Everything the proof binds: the grant, the host, the challenge, the claim and the TLS
// session it arrived on.
struct TranscriptInput {
  Digest32 host_device_id{};
  Nonce nonce{};
  Digest32 challenge{};
  Digest32 claim_digest{};
  Digest32 exporter{};
  Digest32 device_id{};
  std::array<std::uint8_t, kEd25519PublicKeySize> identity_public_key{};
  Digest32 tls_spki_sha256{};
};

// The label, a zero byte, then eight tag-length-value items in tag order.
[[nodiscard]] Transcript transcript(const TranscriptInput& input);

// SHA-256 over the claim's own encoding, so that the digest depends on what the host
// understood rather than on the bytes a peer chose to send. Only an invalid claim fails.
[[nodiscard]] std::expected<Digest32, RecordError> claim_nonce(const PairingClaim& claim);

// The key must be the one the transcript names; then pure Ed25519 over the transcript.
[[nodiscard]] bool verify_proof(std::span<const std::uint8_t> identity_public_key,
                                const TranscriptInput& input,
                                std::span<const std::uint8_t> signature);

}  // namespace tw::pairing
