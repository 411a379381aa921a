// Choosing a connection's protocol version, video capability and input kinds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/protocol/message.h"

namespace tw::protocol {

// Shaped like a CapabilityOffer: versions and video in order of preference; every
// input kind listed must be granted.
struct NegotiationPolicy {
  std::vector<ProtocolVersion> versions;
  std::vector<VideoCapability> video;
  std::vector<InputKind> input_kinds;
  friend bool operator==(const NegotiationPolicy&, const NegotiationPolicy&) = default;
};

enum class NegotiationError : std::uint8_t {
  InvalidOffer = 0,
  InvalidPolicy = 1,
  NoCommonVersion = 2,
  NoCommonVideo = 3,
  NoCommonInput = 4,
  MissingRequiredInput = 5,
};

inline constexpr std::size_t kMaxCapabilityEntries = 16;

// Each list holds 1 to 16 entries, none twice, and no version is 0.
[[nodiscard]] bool is_well_formed(std::span<const ProtocolVersion> versions,
                                  std::span<const VideoCapability> video,
                                  std::span<const InputKind> input_kinds);

// `supported` is the host's own capability set.
[[nodiscard]] std::expected<CapabilitySelected, NegotiationError> negotiate_capabilities(
    const CapabilityOffer& offer, const CapabilityOffer& supported,
    const NegotiationPolicy& policy);

}  // namespace tw::protocol
