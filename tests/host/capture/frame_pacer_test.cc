// The capture's pacing, driven by made-up drawing times instead of a real clock.
#include "host/kit/capture/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tw::host {
namespace {

using namespace std::chrono_literals;
using TimePoint = FramePacer::TimePoint;
using std::chrono::nanoseconds;

constexpr nanoseconds kInterval = nanoseconds(1'000'000'000 / 60);

// Drives the pacer as a stream does: a drawing marks the window changed, the image is taken
// at the pacer's earliest moment, and drawings up to then fold into that image.
struct Delivery {
  std::vector<TimePoint> taken;
  std::vector<nanoseconds> delays;  // from the first drawing folded into each image
};
Delivery deliver(const std::vector<TimePoint>& drawings) {
  FramePacer pacer(60);
  Delivery out;
  std::size_t i = 0;
  while (i < drawings.size()) {
    const TimePoint at = pacer.earliest(drawings[i]);
    EXPECT_GE(at, drawings[i]);
    pacer.taken(at);
    out.taken.push_back(at);
    out.delays.push_back(at - drawings[i]);
    while (i < drawings.size() && drawings[i] <= at) ++i;
  }
  return out;
}

// A fixed sequence of pseudo-random jitters in [-limit, +limit].
std::vector<nanoseconds> jitters(std::size_t count, nanoseconds limit) {
  std::vector<nanoseconds> out;
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const auto unit = static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
    out.push_back(nanoseconds(static_cast<std::int64_t>((2 * unit - 1) * limit.count())));
  }
  return out;
}

// `perSecond` drawings a second, each moved by up to `jitter` either way.
std::vector<TimePoint> steady(std::int64_t perSecond, std::chrono::seconds span,
                              nanoseconds jitter = {}) {
  std::vector<TimePoint> out;
  const auto count = static_cast<std::size_t>(perSecond * span.count());
  const auto shifts = jitters(count, jitter);
  for (std::size_t k = 0; k < count; ++k) {
    const auto nominal = nanoseconds(static_cast<std::int64_t>(k) * 1'000'000'000 / perSecond);
    out.push_back(TimePoint{} + 1s + nominal + shifts[k]);
  }
  std::ranges::sort(out);
  return out;
}

TEST(FramePacer, SourceAtTheCapIsTakenRightAfterEachDrawing) {
  for (const nanoseconds jitter : {0ns, nanoseconds(3ms), nanoseconds(kInterval / 2)}) {
    SCOPED_TRACE("jitter " + std::to_string(jitter.count()) + " ns");
    const auto drawings = steady(60, 10s, jitter);
    const auto delivery = deliver(drawings);
    // Every drawing gets an image of its own: none is folded into the next one.
    EXPECT_EQ(delivery.taken.size(), drawings.size());
    // Only the hard cap holds an image back: when a drawing came early against the one 60
    // drawings before, by at most the jitter's swing. Without jitter nothing waits.
    auto delays = delivery.delays;
    std::ranges::sort(delays);
    EXPECT_LE(delays[delays.size() / 2], jitter);
    EXPECT_LE(delays.back(), 2 * jitter);
  }
}

TEST(FramePacer, NeverMoreThanTheCapInAnyOneSecondAndNoStalls) {
  struct Case {
    const char* name;
    std::vector<TimePoint> drawings;
    bool continuous;  // draws faster than the cap all the time
  };
  std::vector<TimePoint> bursts;
  for (int b = 0; b < 50; ++b) {
    for (int k = 0; k < 10; ++k) bursts.push_back(TimePoint{} + 1s + b * 100ms + k * 1ms);
  }
  const Case cases[] = {
      {"120 fps", steady(120, 5s), true},
      {"61 fps", steady(61, 5s), true},
      {"60 fps with jitter", steady(60, 5s, kInterval / 2), false},
      {"1000 fps", steady(1000, 5s), true},
      {"bursts of ten", bursts, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto taken = deliver(c.drawings).taken;
    for (std::size_t i = 60; i < taken.size(); ++i) {
      ASSERT_GE(taken[i] - taken[i - 60], 1s) << "image " << i;
    }
    if (!c.continuous) continue;
    // At the cap, evenly: about 60 per second and never a long gap.
    const double seconds = std::chrono::duration<double>(taken.back() - taken.front()).count();
    EXPECT_GE(static_cast<double>(taken.size() - 1) / seconds, 59.0);
    for (std::size_t i = 1; i < taken.size(); ++i) {
      ASSERT_LE(taken[i] - taken[i - 1], 2 * kInterval + 1ms) << "image " << i;
    }
  }
}

TEST(FramePacer, FirstDrawingAndOneAfterAPauseAreTakenAtOnce) {
  FramePacer pacer(60);
  const TimePoint start = TimePoint{} + 5s;
  EXPECT_EQ(pacer.earliest(start), start);
  pacer.taken(start);
  EXPECT_EQ(pacer.earliest(start + 2s), start + 2s);
}

}  // namespace
}  // namespace tw::host
