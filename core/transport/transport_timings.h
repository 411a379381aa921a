// Time limits and flow-control sizes of the live endpoint.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw::transport {

inline constexpr std::uint64_t kStreamReceiveWindow = 1'048'576;
inline constexpr std::uint64_t kConnectionReceiveWindow = 4'194'304;
// Stream bytes admitted to a connection and not yet acknowledged by the peer.
inline constexpr std::uint64_t kSendWindow = 4'194'304;

// The time limits of the endpoint. The defaults are the product's values;
// only tests construct other values, to keep slow cases short.
struct TransportTimings {
  std::chrono::milliseconds handshake{5'000};
  std::chrono::milliseconds channel_setup{5'000};
  std::chrono::milliseconds frame_io{10'000};
  std::chrono::milliseconds idle_timeout{15'000};
  std::chrono::milliseconds keep_alive{3'000};
};

}  // namespace tw::transport
