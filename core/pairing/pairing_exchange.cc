// The exchange on one established pairing connection: claim, challenge, proof, confirmation.
#include <algorithm>

#include "core/pairing/crypto.h"
#include "core/pairing/device_id.h"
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

asio::awaitable<std::optional<std::expected<PairingAttempt, PairingError>>>
PairingQuicHost::State::open_exchange(std::shared_ptr<transport::QuicConnection> conn) {
  PairingAttempt attempt{.conn = conn};
  const auto pin = peer_spki(conn->tls_session());
  if (!pin) co_return std::unexpected(pin.error());
  attempt.pin = pin->bytes();
  const auto exporter_value = exporter(conn->tls_session());
  if (!exporter_value) co_return std::unexpected(exporter_value.error());
  attempt.exporter = *exporter_value;
  const auto stream_id = co_await conn->accept_stream(Clock::now() + timings.stream_accept);
  if (!stream_id) {
    if (endpoint_closed) co_return std::unexpected(PairingError::Cancelled);
    co_return std::nullopt;
  }
  attempt.stream_id = *stream_id;
  // The claim must be complete within its limit from the stream's opening, whatever the grant's
  // remaining life: a claim trickled a byte at a time would otherwise hold the session's only
  // exchange until the grant expires. A tablet that is too slow is dropped like one that never
  // opens a stream, and the session waits on for its real attempt.
  const auto claim_limit = Clock::now() + timings.claim_read;
  const bool grant_first = grant->expires_at() <= claim_limit;
  const FrameStream claim_stream{*conn, attempt.stream_id,
                                 grant_first ? grant->expires_at() : claim_limit};
  auto claim_frame = co_await read_frame(claim_stream, kMaxClaimFrameBytes);
  if (!claim_frame) {
    if (endpoint_closed) co_return std::unexpected(PairingError::Cancelled);
    if (claim_frame.error() == FrameError::TimedOut && !grant_first) co_return std::nullopt;
    co_return std::unexpected(from_frame(claim_frame.error()));
  }
  attempt.claim_frame = std::move(*claim_frame);
  co_return attempt;
}

asio::awaitable<std::expected<TrustRecord, PairingError>> PairingQuicHost::State::pair_connection(
    const PairingAttempt& attempt) {
  transport::QuicConnection& conn = *attempt.conn;
  const std::int64_t stream_id = attempt.stream_id;
  const Digest32& pin = attempt.pin;
  // Each later step has its own deadline.
  const auto step = [&](std::optional<Clock::time_point> deadline) {
    return FrameStream{conn, stream_id, deadline};
  };
  const auto within = [](std::chrono::milliseconds limit) { return Clock::now() + limit; };

  const auto claim = decode_claim(attempt.claim_frame);
  if (!claim) co_return std::unexpected(PairingError::BadClaim);
  if (claim->tls_spki_sha256 != pin || claim->identity_public_key.size() != kEd25519PublicKeySize) {
    co_return std::unexpected(PairingError::BadClaim);
  }
  // A device id is the hash of its identity key: a tablet holding a grant cannot claim to be
  // another device.
  const auto own_id =
      device_id_from_spki(ed25519_spki(std::span<const std::uint8_t, kEd25519PublicKeySize>(
          claim->identity_public_key.data(), kEd25519PublicKeySize)));
  if (!own_id || own_id->bytes != claim->device_id) {
    co_return std::unexpected(PairingError::BadClaim);
  }

  // From here on the grant is used up, whatever happens next.
  const auto claimed = grant->claim(claim->nonce, claim->secret, MonotonicClock::now());
  if (!claimed) co_return std::unexpected(PairingError::GrantRejected);

  Digest32 challenge{};
  if (!system_random(challenge)) co_return std::unexpected(PairingError::RandomFailed);
  auto sent = co_await write_frame(step(within(timings.challenge_send)),
                                   protocol::Bytes(challenge.begin(), challenge.end()));
  if (!sent) co_return std::unexpected(from_frame(sent.error()));

  auto proof = co_await read_frame(step(within(timings.proof_read)), kProofSize);
  if (!proof) co_return std::unexpected(from_frame(proof.error()));
  if (proof->size() != kProofSize) co_return std::unexpected(PairingError::BadProof);

  const auto digest = claim_nonce(*claim);
  if (!digest) co_return std::unexpected(PairingError::BadClaim);
  TranscriptInput input;
  input.host_device_id = host_device_id.bytes;
  input.nonce = claim->nonce;
  input.challenge = challenge;
  input.claim_digest = *digest;
  input.exporter = attempt.exporter;
  input.device_id = claim->device_id;
  input.tls_spki_sha256 = claim->tls_spki_sha256;
  std::copy(claim->identity_public_key.begin(), claim->identity_public_key.end(),
            input.identity_public_key.begin());
  if (!verify_proof(claim->identity_public_key, input, *proof)) {
    co_return std::unexpected(PairingError::BadProof);
  }

  const auto stored = store_device(*claim, pin);
  if (!stored) co_return std::unexpected(stored.error());

  sent = co_await write_frame(step(within(timings.accept_send)), protocol::Bytes(1, 0x01));
  if (!sent) co_return std::unexpected(from_frame(sent.error()));
  auto confirmation = co_await read_frame(step(within(timings.confirmation_read)), 1);
  if (!confirmation) co_return std::unexpected(from_frame(confirmation.error()));
  if (confirmation->size() != 1 || (*confirmation)[0] != 0x01) {
    co_return std::unexpected(PairingError::BadConfirmation);
  }

  const auto end_deadline = within(timings.stream_end);
  const IoStatus finished = co_await conn.finish(stream_id, end_deadline);
  if (finished != IoStatus::Ok) co_return std::unexpected(PairingError::Transport);
  // The close that follows must not overtake the accept frame and the FIN: wait until the tablet
  // acknowledged both.
  const IoStatus delivered = co_await conn.wait_acknowledged(stream_id, end_deadline);
  if (delivered != IoStatus::Ok) co_return std::unexpected(PairingError::Transport);

  TrustRecord record;
  record.device_id = claim->device_id;
  record.role = static_cast<std::uint8_t>(protocol::EndpointRole::Client);
  record.identity_public_key = claim->identity_public_key;
  record.tls_spki_sha256 = pin;
  record.revoked = false;
  co_return record;
}

}  // namespace tw::pairing
