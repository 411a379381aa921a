/*
 * Keeps a deque of per-frame samples trimmed to the span, plus lifetime frame and byte totals.
 * add() trims against each new arrival, while at() skips samples older than its own now without
 * removing them, which keeps it const. From the samples left it derives rates, a latency figure
 * and jitter.
 */
#include "client/session/viewer_statistics.h"

#include <cmath>

namespace tw::client {
namespace {

// Offsets above this cannot be one machine's monotonic clock on both sides.
constexpr double kSameClockLimitMilliseconds = 5'000;

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void ViewerStatisticsWindow::add(Clock::time_point arrival,
                                 std::uint64_t presentationTimeMicroseconds, std::size_t bytes) {
  samples_.push_back({arrival, presentationTimeMicroseconds, bytes});
  ++frames_;
  bytes_ += bytes;
  while (!samples_.empty() && arrival - samples_.front().arrival > span_) samples_.pop_front();
}

ViewerStatistics ViewerStatisticsWindow::at(Clock::time_point now) const {
  ViewerStatistics out;
  out.frames = frames_;
  out.bytes = bytes_;
  std::size_t first = 0;
  while (first < samples_.size() && now - samples_[first].arrival > span_) ++first;
  const std::size_t count = samples_.size() - first;
  if (count == 0) return out;
  // Rates divide by the whole span, not the time the samples cover: 15 frames in a 1 s span read
  // 15 fps even if they arrived within 0.5 s.
  const double seconds = std::chrono::duration<double>(span_).count();
  std::size_t windowBytes = 0;
  for (std::size_t i = first; i < samples_.size(); ++i) windowBytes += samples_[i].bytes;
  out.framesPerSecond = static_cast<double>(count) / seconds;
  out.bitsPerSecond = static_cast<double>(windowBytes) * 8.0 / seconds;

  double offsetSum = 0;
  bool sameClock = true;
  double deviationSum = 0;
  for (std::size_t i = first; i < samples_.size(); ++i) {
    const double arrivalMs = milliseconds(samples_[i].arrival.time_since_epoch());
    const double offset = arrivalMs - static_cast<double>(samples_[i].presentation) / 1000.0;
    // One offset outside 0…5,000 ms drops the latency for the whole window.
    if (offset < 0 || offset > kSameClockLimitMilliseconds) sameClock = false;
    offsetSum += offset;
    if (i > first) {
      const double arrivalGap = milliseconds(samples_[i].arrival - samples_[i - 1].arrival);
      const double presentationGap = (static_cast<double>(samples_[i].presentation) -
                                      static_cast<double>(samples_[i - 1].presentation)) /
                                     1000.0;
      // E.g. arrivals 20 ms apart against presentation times 16 ms apart add 4 ms.
      deviationSum += std::abs(arrivalGap - presentationGap);
    }
  }
  if (sameClock) out.latencyMilliseconds = offsetSum / static_cast<double>(count);
  // count samples give count - 1 gaps, so one sample leaves jitter at 0.
  if (count > 1) out.jitterMilliseconds = deviationSum / static_cast<double>(count - 1);
  return out;
}

}  // namespace tw::client
