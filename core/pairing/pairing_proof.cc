/*
 * Builds the fixed-size transcript a tablet signs and checks its proof against it. transcript()
 * writes the label, a zero byte and eight tagged items into one array through a cursor writer.
 * verify_proof() first requires the offered key to equal the key named in the input, then runs
 * Ed25519 over that transcript. claim_nonce() hashes the host's own re-encoding of a decoded
 * claim.
 */
#include "core/pairing/pairing_proof.h"

#include <algorithm>
#include <cstdlib>

#include "core/pairing/crypto.h"
#include "core/pairing/labels.h"

namespace tw::pairing {
namespace {

// Writes forward into a Transcript at a running offset; the only size check is the one
// transcript() makes after the last item.
class TranscriptWriter {
 public:
  explicit TranscriptWriter(Transcript& out) : out_(out) {}

  void raw(std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += bytes.size();
  }
  void byte(std::uint8_t value) { out_[at_++] = value; }
  // Each item is a tag, a two-byte big-endian length and the value, so a 32-byte digest becomes
  // the tag, 0x00, 0x20 and its 32 bytes.
  void item(std::uint8_t tag, std::span<const std::uint8_t> value) {
    byte(tag);
    byte(static_cast<std::uint8_t>(value.size() >> 8));
    byte(static_cast<std::uint8_t>(value.size() & 0xFF));
    raw(value);
  }
  [[nodiscard]] std::size_t written() const { return at_; }

 private:
  Transcript& out_;
  std::size_t at_ = 0;
};

}  // namespace

Transcript transcript(const TranscriptInput& input) {
  Transcript out{};
  TranscriptWriter writer(out);
  writer.raw(
      {reinterpret_cast<const std::uint8_t*>(kTranscriptLabel.data()), kTranscriptLabel.size()});
  writer.byte(0x00);
  writer.item(1, input.host_device_id);
  writer.item(2, input.nonce);
  writer.item(3, input.challenge);
  writer.item(4, input.claim_digest);
  writer.item(5, input.exporter);
  writer.item(6, input.device_id);
  writer.item(7, input.identity_public_key);
  writer.item(8, input.tls_spki_sha256);
  // Every item has a fixed size, so the layout is fixed too.
  if (writer.written() != kTranscriptSize) std::abort();
  return out;
}

std::expected<Digest32, RecordError> claim_nonce(const PairingClaim& claim) {
  const auto encoded = encode(claim);
  if (!encoded) return std::unexpected(encoded.error());
  return sha256(*encoded);
}

bool verify_proof(std::span<const std::uint8_t> identity_public_key, const TranscriptInput& input,
                  std::span<const std::uint8_t> signature) {
  // Sizes are compared first so that std::equal never reads past the shorter key; a key that
  // differs in any byte is refused before any signature work.
  if (identity_public_key.size() != input.identity_public_key.size() ||
      !std::equal(identity_public_key.begin(), identity_public_key.end(),
                  input.identity_public_key.begin())) {
    return false;
  }
  if (signature.size() != kProofSize) return false;
  const Transcript message = transcript(input);
  return verify_ed25519(identity_public_key, message, signature);
}

}  // namespace tw::pairing
