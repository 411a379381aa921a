// The figures of the viewer's status line, from the frames as they arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tw::client {

struct ViewerStatistics {
  double framesPerSecond = 0;
  double bitsPerSecond = 0;
  // Arrival minus presentation time. The host stamps frames with its monotonic clock, so
  // this is only known when host and viewer share that clock (one machine): the offsets then
  // lie between 0 and a few seconds. Otherwise nullopt, and only the jitter tells.
  std::optional<double> latencyMilliseconds;
  // Mean absolute difference between the gaps of arrival and the gaps of presentation time:
  // how unevenly frames arrive compared with how they were captured.
  double jitterMilliseconds = 0;
  std::uint64_t frames = 0;  // since the window was selected
  std::uint64_t bytes = 0;
};

// A sliding window over the last second of frames. Times are passed in, so tests drive it.
class ViewerStatisticsWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ViewerStatisticsWindow(std::chrono::milliseconds span = std::chrono::seconds(1))
      : span_(span) {}

  void add(Clock::time_point arrival, std::uint64_t presentationTimeMicroseconds,
           std::size_t bytes);
  [[nodiscard]] ViewerStatistics at(Clock::time_point now) const;
  void reset() { *this = ViewerStatisticsWindow(span_); }

 private:
  struct Sample {
    Clock::time_point arrival;
    std::uint64_t presentation;
    std::size_t bytes;
  };
  std::chrono::milliseconds span_;
  std::deque<Sample> samples_;
  std::uint64_t frames_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace tw::client
