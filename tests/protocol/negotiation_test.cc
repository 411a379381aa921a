/*
 * Tests negotiate_capabilities, which takes a client's offer, the host's supported set and the
 * host's policy, and returns one version, one video capability and the shared input kinds, or an
 * error. The offer, then the host set, then the policy are validated before any matching. Matching
 * follows the policy's preference order and returns input kinds in a fixed sorted order, and every
 * success here must also pass validate.
 */
#include "core/protocol/negotiation.h"

#include <gtest/gtest.h>

#include "core/protocol/validation.h"

namespace tw::protocol {
namespace {

constexpr VideoCapability kH264{VideoCodec::H264, VideoFormat::LengthPrefixed};
constexpr VideoCapability kHevc{VideoCodec::Hevc, VideoFormat::LengthPrefixed};
constexpr VideoCapability kHevcReserved{VideoCodec::Hevc, VideoFormat::Reserved};
const std::vector<InputKind> kAllInput = {InputKind::Pointer, InputKind::Scroll,
                                          InputKind::Keyboard};

// The live host's own set and policy for a configured codec.
CapabilityOffer host_set(VideoCapability video) { return {{1}, {video}, kAllInput}; }
// The policy mirrors the host set, so the live host requires all three input kinds and accepts
// only the configured codec.
NegotiationPolicy host_policy(VideoCapability video) { return {{1}, {video}, kAllInput}; }

TEST(Negotiation, LiveHostChoices) {
  struct Case {
    const char* name;
    CapabilityOffer offer;
    VideoCapability configured;
    std::expected<CapabilitySelected, NegotiationError> expected;
  };
  // In the first case version 2 is not in the policy and the reserved format is skipped; the
  // client's input order comes back in kAllInput's order. The 17-version offer is refused as
  // invalid even though version 1 would match.
  const Case cases[] = {
      {"versions 2, 1 against policy 1",
       {{2, 1},
        {kHevcReserved, kHevc},
        {InputKind::Keyboard, InputKind::Scroll, InputKind::Pointer}},
       kHevc,
       CapabilitySelected{1, kHevc, kAllInput}},
      {"17 versions",
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {kHevc}, kAllInput},
       kHevc,
       std::unexpected(NegotiationError::InvalidOffer)},
      {"keyboard and pointer only",
       {{1}, {kHevc}, {InputKind::Keyboard, InputKind::Pointer}},
       kHevc,
       std::unexpected(NegotiationError::MissingRequiredInput)},
      {"hevc offer, h264 host",
       {{1}, {kHevc}, kAllInput},
       kH264,
       std::unexpected(NegotiationError::NoCommonVideo)},
      {"reserved format only",
       {{1}, {kHevcReserved}, kAllInput},
       kHevc,
       std::unexpected(NegotiationError::NoCommonVideo)},
      {"version 2 only",
       {{2}, {kHevc}, kAllInput},
       kHevc,
       std::unexpected(NegotiationError::NoCommonVersion)},
  };
  for (const Case& c : cases) {
    const auto result =
        negotiate_capabilities(c.offer, host_set(c.configured), host_policy(c.configured));
    EXPECT_EQ(result, c.expected) << c.name;
    if (result) {
      EXPECT_TRUE(validate(*result).has_value()) << c.name;
    }
  }
}

TEST(Negotiation, ChecksOfferThenHostSetThenPolicy) {
  const CapabilityOffer good{{1}, {kHevc}, kAllInput};
  const CapabilityOffer bad{{0}, {kHevc}, kAllInput};
  const NegotiationPolicy good_policy{{1}, {kHevc}, kAllInput};
  const NegotiationPolicy bad_policy{{1}, {kHevc, kHevc}, kAllInput};
  // A bad host set also yields InvalidOffer, and a bad policy is only reported once both sets
  // pass; a repeated video capability makes the policy invalid.
  EXPECT_EQ(negotiate_capabilities(bad, good, bad_policy).error(), NegotiationError::InvalidOffer);
  EXPECT_EQ(negotiate_capabilities(good, bad, bad_policy).error(), NegotiationError::InvalidOffer);
  EXPECT_EQ(negotiate_capabilities(good, good, bad_policy).error(),
            NegotiationError::InvalidPolicy);
  EXPECT_TRUE(negotiate_capabilities(good, good, good_policy).has_value());
}

TEST(Negotiation, FollowsThePolicyOrderAndSortsInput) {
  const CapabilityOffer offer{{1, 2}, {kH264, kHevc}, {InputKind::Keyboard, InputKind::Scroll}};
  const CapabilityOffer supported{{2, 1}, {kHevc, kH264}, kAllInput};
  // The policy prefers version 2 and HEVC; the client's order does not matter.
  const NegotiationPolicy policy{{2, 1}, {kHevc, kH264}, {InputKind::Scroll}};
  // Version 2 and HEVC win because the policy lists them first, even though the offer lists 1 and
  // H.264 first. The result holds the kinds both sides share, in the same order kAllInput uses.
  const auto result = negotiate_capabilities(offer, supported, policy);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (CapabilitySelected{2, kHevc, {InputKind::Scroll, InputKind::Keyboard}}));

  // No shared input kind at all.
  const CapabilityOffer pointer_only{{1}, {kHevc}, {InputKind::Pointer}};
  const CapabilityOffer keyboard_host{{1}, {kHevc}, {InputKind::Keyboard}};
  // With no shared input kind the error is NoCommonInput, even though the policy's required
  // Keyboard is also missing from the offer.
  EXPECT_EQ(
      negotiate_capabilities(pointer_only, keyboard_host, {{1}, {kHevc}, {InputKind::Keyboard}})
          .error(),
      NegotiationError::NoCommonInput);
}

}  // namespace
}  // namespace tw::protocol
