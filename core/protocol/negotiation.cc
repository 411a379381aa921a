/*
 * Picks a connection's protocol version, video capability and input kinds from a client's offer,
 * the host's supported set and a policy. The offer, the supported set and the policy are first
 * checked for well-formed lists. The version and the video are then the first entries, in the
 * policy's own order, that both the offer and the supported set hold. The input kinds are the
 * offer's kinds that the host supports, sorted, and they must cover every kind the policy lists.
 * The first failing step decides which NegotiationError is returned.
 */
#include "core/protocol/negotiation.h"

#include <algorithm>

namespace tw::protocol {
namespace {

template <class T>
bool contains(std::span<const T> list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

template <class T>
bool is_well_formed_list(std::span<const T> list) {
  if (list.empty() || list.size() > kMaxCapabilityEntries) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each entry is compared only with the entries after it, so a 16-entry list costs at most 120
    // comparisons.
    if (contains(list.subspan(i + 1), list[i])) return false;
  }
  return true;
}

// The first entry of `preferred` that both `a` and `b` hold.
template <class T>
const T* first_common(std::span<const T> preferred, std::span<const T> a, std::span<const T> b) {
  // Preference comes from `preferred` alone, and the order inside `a` and `b` is ignored. For
  // example, preferred [3, 2], a [1, 2, 3] and b [2, 3] give 3.
  const auto it = std::find_if(preferred.begin(), preferred.end(),
                               [&](const T& v) { return contains(a, v) && contains(b, v); });
  // The pointer aims into `preferred`, and negotiate_capabilities copies the value it points to
  // before returning.
  return it == preferred.end() ? nullptr : &*it;
}

bool is_well_formed(const CapabilityOffer& c) {
  return is_well_formed(c.versions, c.video, c.input_kinds);
}

}  // namespace

bool is_well_formed(std::span<const ProtocolVersion> versions,
                    std::span<const VideoCapability> video,
                    std::span<const InputKind> input_kinds) {
  return is_well_formed_list(versions) && !contains(versions, ProtocolVersion{0}) &&
         is_well_formed_list(video) && is_well_formed_list(input_kinds);
}

std::expected<CapabilitySelected, NegotiationError> negotiate_capabilities(
    const CapabilityOffer& offer, const CapabilityOffer& supported,
    const NegotiationPolicy& policy) {
  if (!is_well_formed(offer) || !is_well_formed(supported)) {
    return std::unexpected(NegotiationError::InvalidOffer);
  }
  // A policy must name at least one version, one video capability and one input kind, because
  // empty lists are not well formed.
  if (!is_well_formed(policy.versions, policy.video, policy.input_kinds)) {
    return std::unexpected(NegotiationError::InvalidPolicy);
  }

  const ProtocolVersion* version =
      first_common<ProtocolVersion>(policy.versions, offer.versions, supported.versions);
  if (version == nullptr) return std::unexpected(NegotiationError::NoCommonVersion);

  const VideoCapability* video =
      first_common<VideoCapability>(policy.video, offer.video, supported.video);
  if (video == nullptr) return std::unexpected(NegotiationError::NoCommonVideo);

  std::vector<InputKind> input_kinds;
  for (InputKind kind : offer.input_kinds) {
    if (contains<InputKind>(supported.input_kinds, kind)) input_kinds.push_back(kind);
  }
  // Sorting leaves the kinds strictly ascending, which is what the CapabilitySelected check in
  // validation.cc demands of a selection.
  std::sort(input_kinds.begin(), input_kinds.end());
  input_kinds.erase(std::unique(input_kinds.begin(), input_kinds.end()), input_kinds.end());
  if (input_kinds.empty()) return std::unexpected(NegotiationError::NoCommonInput);

  for (InputKind required : policy.input_kinds) {
    if (!contains<InputKind>(input_kinds, required)) {
      return std::unexpected(NegotiationError::MissingRequiredInput);
    }
  }
  return CapabilitySelected{.version = *version, .video = *video, .input_kinds = input_kinds};
}

}  // namespace tw::protocol
