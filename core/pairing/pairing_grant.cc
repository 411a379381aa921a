/*
 * Issues pairing grants and enforces one-time use. issue draws a fresh nonce and secret, fills and
 * validates the QR payload, and sets the expiry. PairingGrantState holds one grant behind a mutex.
 * claim, payload and expires_at all lock that mutex, so concurrent claims see a consistent grant.
 */
#include "core/pairing/pairing_grant.h"

#include "core/pairing/crypto.h"

namespace tw::pairing {

std::expected<PairingGrant, GrantError> PairingGrant::issue(const Digest32& host_device_id,
                                                            std::string host, std::uint16_t port,
                                                            const Digest32& host_tls_spki_sha256,
                                                            MonotonicClock::duration ttl,
                                                            MonotonicClock::time_point now,
                                                            const RandomSource& random) {
  // A zero or negative ttl is refused, as is any ttl above kMaxGrantTtl.
  if (ttl <= MonotonicClock::duration::zero() || ttl > kMaxGrantTtl) {
    return std::unexpected(GrantError::InvalidTtl);
  }
  // An empty RandomSource falls back to the system generator. The temporary's lifetime is extended
  // by binding it to the const reference.
  const RandomSource& draw = random ? random : RandomSource(system_random);
  PairingGrant grant;
  if (!draw(grant.payload.nonce) || !draw(grant.payload.secret)) {
    return std::unexpected(GrantError::RandomFailed);
  }
  grant.payload.host_device_id = host_device_id;
  grant.payload.host = std::move(host);
  grant.payload.port = port;
  grant.payload.host_tls_spki_sha256 = host_tls_spki_sha256;
  if (!grant.payload.validate()) return std::unexpected(GrantError::InvalidPayload);
  // The expiry is computed only once the payload is valid. For example, now = T and ttl = 120 s
  // gives T + 120 s.
  grant.expires_at = now + ttl;
  return grant;
}

std::expected<void, ClaimError> PairingGrantState::claim(const Nonce& nonce, const Digest32& secret,
                                                         MonotonicClock::time_point now) {
  const std::lock_guard lock(mutex_);
  // Checks run in order: already claimed, expired, nonce, then secret. Only a full match sets
  // `claimed`, so a failed claim leaves the grant usable.
  if (grant_.claimed) return std::unexpected(ClaimError::AlreadyClaimed);
  // A claim made exactly at expires_at counts as expired.
  if (now >= grant_.expires_at) return std::unexpected(ClaimError::Expired);
  if (nonce != grant_.payload.nonce) return std::unexpected(ClaimError::Mismatch);
  // The secret is compared in constant time, while the nonce is compared plainly.
  if (!constant_time_equal(secret, grant_.payload.secret)) {
    return std::unexpected(ClaimError::Mismatch);
  }
  grant_.claimed = true;
  return {};
}

PairingQrPayload PairingGrantState::payload() const {
  const std::lock_guard lock(mutex_);
  // A copy is returned under the lock, so callers never read the grant unguarded.
  return grant_.payload;
}

MonotonicClock::time_point PairingGrantState::expires_at() const {
  const std::lock_guard lock(mutex_);
  return grant_.expires_at;
}

}  // namespace tw::pairing
