// The exchange on one established pairing connection: claim, challenge, proof, confirmation.
#include <algorithm>

#include "core/pairing/crypto.h"
#include "core/pairing/pairing_frames.h"
#include "core/pairing/pairing_host_state.h"
#include "core/pairing/pairing_proof.h"

namespace tw::pairing {
namespace {

using transport::Clock;
using transport::IoStatus;

PairingError from_frame(FrameError error) {
  return error == FrameError::TimedOut ? PairingError::TimedOut : PairingError::Transport;
}

}  // namespace

std::expected<void, PairingError> PairingQuicHost::State::store_device(const PairingClaim& claim,
                                                                       const Digest32& tls_pin) {
  TrustedDevice entry;
  entry.device_id.bytes = claim.device_id;
  entry.role = protocol::EndpointRole::Client;
  entry.identity_public_key = claim.identity_public_key;
  entry.tls_spki_sha256 = tls_pin;
  entry.revoked = false;
  // A cancel either lands before the entry is stored, or waits until it is.
  std::lock_guard cancel_lock(cancel_mutex);
  if (cancel_requested) return std::unexpected(PairingError::Cancelled);
  std::lock_guard store_lock(trust_store->mutex);
  if (!trust_store->store.put(entry)) return std::unexpected(PairingError::TrustRejected);
  return {};
}

asio::awaitable<std::expected<TrustRecord, PairingError>> PairingQuicHost::State::pair_connection(
    PairingAttempt attempt) {
  transport::QuicConnection& conn = *attempt.conn;

  const auto pin = peer_spki(conn.tls_session());
  if (!pin) co_return std::unexpected(pin.error());
  const auto exporter_value = exporter(conn.tls_session());
  if (!exporter_value) co_return std::unexpected(exporter_value.error());

  const auto stream_id = co_await conn.accept_stream(Clock::now() + timings.stream_accept);
  if (!stream_id) {
    co_return std::unexpected(stream_id.error() == IoStatus::TimedOut ? PairingError::TimedOut
                                                                      : PairingError::Transport);
  }
  // Past the stream's arrival only the idle timeout bounds a silent tablet.
  const FrameStream stream{conn, *stream_id, std::nullopt};

  auto claim_frame = co_await read_frame(stream, kMaxClaimFrameBytes);
  if (!claim_frame) co_return std::unexpected(from_frame(claim_frame.error()));
  const auto claim = decode_claim(*claim_frame);
  if (!claim) co_return std::unexpected(PairingError::BadClaim);
  if (claim->tls_spki_sha256 != pin->bytes() ||
      claim->identity_public_key.size() != kEd25519PublicKeySize) {
    co_return std::unexpected(PairingError::BadClaim);
  }

  // From here on the grant is used up, whatever happens next.
  const auto claimed = grant->claim(claim->nonce, claim->secret, MonotonicClock::now());
  if (!claimed) co_return std::unexpected(PairingError::GrantRejected);

  Digest32 challenge{};
  if (!system_random(challenge)) co_return std::unexpected(PairingError::RandomFailed);
  auto sent = co_await write_frame(stream, protocol::Bytes(challenge.begin(), challenge.end()));
  if (!sent) co_return std::unexpected(from_frame(sent.error()));

  auto proof = co_await read_frame(stream, kProofSize);
  if (!proof) co_return std::unexpected(from_frame(proof.error()));
  if (proof->size() != kProofSize) co_return std::unexpected(PairingError::BadProof);

  const auto digest = claim_nonce(*claim);
  if (!digest) co_return std::unexpected(PairingError::BadClaim);
  TranscriptInput input;
  input.host_device_id = host_device_id.bytes;
  input.nonce = claim->nonce;
  input.challenge = challenge;
  input.claim_digest = *digest;
  input.exporter = *exporter_value;
  input.device_id = claim->device_id;
  input.tls_spki_sha256 = claim->tls_spki_sha256;
  std::copy(claim->identity_public_key.begin(), claim->identity_public_key.end(),
            input.identity_public_key.begin());
  if (!verify_proof(claim->identity_public_key, input, *proof)) {
    co_return std::unexpected(PairingError::BadProof);
  }

  const auto stored = store_device(*claim, pin->bytes());
  if (!stored) co_return std::unexpected(stored.error());

  sent = co_await write_frame(stream, protocol::Bytes(1, 0x01));
  if (!sent) co_return std::unexpected(from_frame(sent.error()));
  auto confirmation = co_await read_frame(stream, 1);
  if (!confirmation) co_return std::unexpected(from_frame(confirmation.error()));
  if (confirmation->size() != 1 || (*confirmation)[0] != 0x01) {
    co_return std::unexpected(PairingError::BadConfirmation);
  }

  const IoStatus finished = co_await conn.finish(*stream_id, std::nullopt);
  if (finished != IoStatus::Ok) co_return std::unexpected(PairingError::Transport);
  // The close that follows must not overtake the accept frame and the FIN: wait until the tablet
  // acknowledged both. No deadline of its own: a tablet that stops answering ends the connection
  // through the idle timeout, which fails the attempt.
  const IoStatus delivered = co_await conn.wait_acknowledged(*stream_id, std::nullopt);
  if (delivered != IoStatus::Ok) co_return std::unexpected(PairingError::Transport);

  TrustRecord record;
  record.device_id = claim->device_id;
  record.role = static_cast<std::uint8_t>(protocol::EndpointRole::Client);
  record.identity_public_key = claim->identity_public_key;
  record.tls_spki_sha256 = pin->bytes();
  record.revoked = false;
  co_return record;
}

}  // namespace tw::pairing
