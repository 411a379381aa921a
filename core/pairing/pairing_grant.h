// One-time pairing grants: issued with a QR payload, redeemed at most once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "core/pairing/pairing_records.h"

namespace tw::pairing {

using MonotonicClock = std::chrono::steady_clock;
// Fills its argument with random bytes; false when the source fails.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

inline constexpr std::chrono::seconds kMaxGrantTtl{300};

enum class GrantError : std::uint8_t {
  InvalidTtl = 0,
  RandomFailed = 1,
  InvalidPayload = 2,
};

enum class ClaimError : std::uint8_t { Expired = 0, AlreadyClaimed = 1, Mismatch = 2 };

struct PairingGrant {
  PairingQrPayload payload;
  MonotonicClock::time_point expires_at;
  bool claimed = false;

  // The TTL must be above zero and at most 300 seconds. Nonce and secret are two separate
  // draws from `random` (the operating system's generator unless a test passes its own).
  [[nodiscard]] static std::expected<PairingGrant, GrantError> issue(
      const Digest32& host_device_id, std::string host, std::uint16_t port,
      const Digest32& host_tls_spki_sha256, MonotonicClock::duration ttl,
      MonotonicClock::time_point now = MonotonicClock::now(), const RandomSource& random = {});

  [[nodiscard]] std::expected<std::string, RecordError> qr_text() const {
    return encode_qr(payload);
  }
};

// A grant shared by the pairing host that issued it and the connection that redeems it.
class PairingGrantState {
 public:
  explicit PairingGrantState(PairingGrant grant) : grant_(std::move(grant)) {}

  // Atomic: of racing claims at most one succeeds. A rejected claim leaves the grant as it was.
  [[nodiscard]] std::expected<void, ClaimError> claim(const Nonce& nonce, const Digest32& secret,
                                                      MonotonicClock::time_point now);

  [[nodiscard]] PairingQrPayload payload() const;
  [[nodiscard]] MonotonicClock::time_point expires_at() const;

 private:
  mutable std::mutex mutex_;
  PairingGrant grant_;
};

}  // namespace tw::pairing
