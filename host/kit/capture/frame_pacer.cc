#include "host/kit/capture/frame_pacer.h"

#include <algorithm>

namespace tw::host {
namespace {

constexpr std::chrono::nanoseconds kSecond = std::chrono::seconds(1);

}  // namespace

FramePacer::FramePacer(int framesPerSecond)
    : interval_(kSecond / std::max(framesPerSecond, 1)), tolerance_(interval_) {
  recent_.reserve(static_cast<std::size_t>(std::max(framesPerSecond, 1)));
}

FramePacer::TimePoint FramePacer::earliest(TimePoint now) const {
  TimePoint at = now;
  // A drawing up to an interval early is taken at once; the nominal time then still
  // advances by a whole interval, so early images cannot add up to a higher rate.
  if (nominalNext_) at = std::max(at, *nominalNext_ - tolerance_);
  // The hard cap: the image that would be the cap's + 1st within one second waits until
  // the oldest of the last cap's images is a second old.
  if (recent_.size() == recent_.capacity()) at = std::max(at, recent_[oldest_] + kSecond);
  return at;
}

void FramePacer::taken(TimePoint at) {
  // A late image restarts the nominal schedule from itself: lost time is not made up later.
  nominalNext_ = std::max(at, nominalNext_.value_or(at)) + interval_;
  if (recent_.size() < recent_.capacity()) {
    recent_.push_back(at);
  } else {
    recent_[oldest_] = at;
    oldest_ = (oldest_ + 1) % recent_.size();
  }
}

}  // namespace tw::host
