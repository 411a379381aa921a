// When a capture stream may take its next image. A stream takes one as soon as it sees a
// change, unless that would break the frame cap: never more than `framesPerSecond` images in
// any one second. Below that hard cap, a nominal interval with one interval's tolerance (a
// token bucket two images deep) lets a source that draws at the cap be taken right after each
// drawing even when its drawings come up to half an interval early or late.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace tw::host {

class FramePacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // framesPerSecond >= 1.
  explicit FramePacer(int framesPerSecond = 60);

  // The earliest moment, never before `now`, at which an image may be taken.
  [[nodiscard]] TimePoint earliest(TimePoint now) const;
  // Records an image taken at `at` (at >= earliest(at)).
  void taken(TimePoint at);

 private:
  std::chrono::nanoseconds interval_;
  std::chrono::nanoseconds tolerance_;
  // When the next image is due if images came exactly one interval apart.
  std::optional<TimePoint> nominalNext_;
  // The times of the last `framesPerSecond` images, oldest at `oldest_` once full.
  std::vector<TimePoint> recent_;
  std::size_t oldest_ = 0;
};

}  // namespace tw::host
