/*
 * Tests how PairingGrant::issue validates its TTL, host and pin and how it draws its random
 * values, and how PairingGrantState::claim redeems the grant it is built from. The random source
 * is a callable that fills a byte span and reports success; the tests substitute recording and
 * failing sources for the default. Claim checks expiry before it compares the nonce and secret. A
 * mismatch leaves the grant claimable, and only one matching claim succeeds, even when several
 * threads race for it.
 */
#include "core/pairing/pairing_grant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw::pairing {
namespace {

using namespace std::chrono_literals;

// A fixed instant one hour into the monotonic clock, so expiry times are exact sums such as kNow +
// 300s.
const MonotonicClock::time_point kNow{std::chrono::hours(1)};

std::expected<PairingGrant, GrantError> issue(MonotonicClock::duration ttl,
                                              const RandomSource& random = {}) {
  Digest32 pin;
  pin.fill(0x33);
  return PairingGrant::issue({}, "10.77.0.1", 47820, pin, ttl, kNow, random);
}

TEST(PairingGrant, TtlMustBeAboveZeroAndAtMostFiveMinutes) {
  EXPECT_TRUE(issue(300s).has_value());
  EXPECT_TRUE(issue(1ns).has_value());
  EXPECT_EQ(issue(300s + 1ns).error(), GrantError::InvalidTtl);
  EXPECT_EQ(issue(0s).error(), GrantError::InvalidTtl);
  EXPECT_EQ(issue(-1s).error(), GrantError::InvalidTtl);
  EXPECT_EQ(issue(300s)->expires_at, kNow + 300s);
}

TEST(PairingGrant, DrawsNonceAndSecretSeparately) {
  std::vector<std::size_t> draws;
  // Each draw is filled with its own call number, so nonce[0] == 1 and secret[31] == 2 show that
  // the 16-byte nonce is drawn first and the 32-byte secret second.
  const auto grant = issue(60s, [&](std::span<std::uint8_t> out) {
    draws.push_back(out.size());
    std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(draws.size()));
    return true;
  });
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(draws, (std::vector<std::size_t>{16, 32}));
  EXPECT_EQ(grant->payload.nonce[0], 1);
  EXPECT_EQ(grant->payload.secret[31], 2);
  EXPECT_TRUE(grant->qr_text().has_value());

  // A source that returns false fails the issue with RandomFailed.
  EXPECT_EQ(issue(60s, [](std::span<std::uint8_t>) { return false; }).error(),
            GrantError::RandomFailed);
  // The system source gives different grants.
  EXPECT_NE(issue(60s)->payload.secret, issue(60s)->payload.secret);
}

TEST(PairingGrant, InvalidHostFailsTheIssue) {
  Digest32 pin;
  pin.fill(1);
  // The first call passes an empty host and the second a value-initialised pin; both return
  // InvalidPayload.
  EXPECT_EQ(PairingGrant::issue({}, "", 47820, pin, 60s, kNow).error(), GrantError::InvalidPayload);
  EXPECT_EQ(PairingGrant::issue({}, "h", 47820, Digest32{}, 60s, kNow).error(),
            GrantError::InvalidPayload);
}

TEST(PairingGrantState, ClaimRules) {
  const PairingGrant grant = issue(60s).value();
  const Nonce nonce = grant.payload.nonce;
  const Digest32 secret = grant.payload.secret;
  // Flipping a single bit in one value is enough for claim to report Mismatch.
  Digest32 wrong_secret = secret;
  wrong_secret[31] ^= 1;
  Nonce wrong_nonce = nonce;
  wrong_nonce[0] ^= 1;

  {
    PairingGrantState state(grant);
    EXPECT_EQ(state.claim(nonce, wrong_secret, kNow).error(), ClaimError::Mismatch);
    EXPECT_EQ(state.claim(wrong_nonce, secret, kNow).error(), ClaimError::Mismatch);
    // The two mismatches consumed nothing, so the correct pair still succeeds one second before
    // expiry.
    EXPECT_TRUE(state.claim(nonce, secret, kNow + 59s).has_value());
    EXPECT_EQ(state.claim(nonce, secret, kNow).error(), ClaimError::AlreadyClaimed);
  }
  {
    PairingGrantState state(grant);
    // Expiry is inclusive: at exactly expires_at (kNow + 60s) the claim is too late. Past it, even
    // wrong values get Expired rather than Mismatch.
    EXPECT_EQ(state.claim(nonce, secret, kNow + 60s).error(), ClaimError::Expired);
    EXPECT_EQ(state.claim(wrong_nonce, wrong_secret, kNow + 61s).error(), ClaimError::Expired);
    // Expiry was checked before anything else and consumed nothing.
    EXPECT_TRUE(state.claim(nonce, secret, kNow + 60s - 1ns).has_value());
  }
}

// Eight threads claim the same grant at once, and the atomic counter must show exactly one
// success.
TEST(PairingGrantState, OnlyOneOfRacingClaimsSucceeds) {
  const PairingGrant grant = issue(60s).value();
  PairingGrantState state(grant);
  std::atomic<int> successes = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (state.claim(grant.payload.nonce, grant.payload.secret, kNow)) ++successes;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(successes.load(), 1);
}

}  // namespace
}  // namespace tw::pairing
