// The fixed picture that tw-test-window draws, so that capture, encoder and live-session
// tests can check captured or decoded pixels against it.
//
// Static pattern: the window is split at x = width / 2 and y = height / 2 (integer
// division) into four quadrants:
//   top-left  red   (255, 0, 0)      top-right    green (0, 255, 0)
//   bottom-left blue (0, 0, 255)     bottom-right white (255, 255, 255)
// With --animate a black bar (0, 0, 0) of kAnimatedBarWidth pixels, full height, moves to the
// right by kAnimatedBarStep pixels per frame at 60 frames per second, wrapping at the
// right edge; everything outside the bar is the static pattern.
#pragma once

#include <cstdint>

namespace tw::test {

struct PatternColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const PatternColour&, const PatternColour&) = default;
};

inline constexpr PatternColour kPatternTopLeft{255, 0, 0};
inline constexpr PatternColour kPatternTopRight{0, 255, 0};
inline constexpr PatternColour kPatternBottomLeft{0, 0, 255};
inline constexpr PatternColour kPatternBottomRight{255, 255, 255};
inline constexpr PatternColour kPatternBar{0, 0, 0};
inline constexpr int kAnimatedBarWidth = 32;
inline constexpr int kAnimatedBarStep = 8;

// The colour of the static pattern at (x, y) of a width x height window.
[[nodiscard]] constexpr PatternColour testPatternColour(int x, int y, int width, int height) {
  const bool left = x < width / 2;
  const bool top = y < height / 2;
  if (top) return left ? kPatternTopLeft : kPatternTopRight;
  return left ? kPatternBottomLeft : kPatternBottomRight;
}

// The left edge of the animated bar in frame `frame` (counted from 0).
[[nodiscard]] constexpr int animatedBarX(std::uint64_t frame, int width) {
  if (width <= 0) return 0;
  return static_cast<int>((frame * kAnimatedBarStep) % static_cast<std::uint64_t>(width));
}

// Pixels within this distance of a quadrant border may be blended by scaling or video
// coding; checks should sample away from the borders.
inline constexpr int kPatternBorderMargin = 4;

}  // namespace tw::test
