// Moments as the stored documents and the tablets count them.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace tw::host {

// 2001-01-01T00:00:00Z in Unix seconds: stored documents count from there.
inline constexpr std::int64_t kReferenceDateUnixSeconds = 978'307'200;

// Seconds since 2001-01-01T00:00:00Z, possibly fractional. A value built in memory may be
// infinite or NaN; the stores' validation refuses those, so keep the raw double here.
struct HostDate {
  double secondsSinceReferenceDate = 0;

  [[nodiscard]] static constexpr HostDate fromUnixSeconds(std::int64_t seconds) {
    return HostDate{static_cast<double>(seconds - kReferenceDateUnixSeconds)};
  }
  [[nodiscard]] static HostDate fromSystemClock(std::chrono::system_clock::time_point time) {
    const auto since = std::chrono::duration<double>(time.time_since_epoch()).count();
    return HostDate{since - static_cast<double>(kReferenceDateUnixSeconds)};
  }
  [[nodiscard]] static HostDate now() { return fromSystemClock(std::chrono::system_clock::now()); }

  friend auto operator<=>(const HostDate&, const HostDate&) = default;
};

}  // namespace tw::host
