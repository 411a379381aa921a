// Scrolling on X11: the tablet scrolls by pixels, X by wheel clicks.
#pragma once

#include <cstdint>

namespace tw::platform::x11 {

// About the distance one wheel click scrolls in common toolkits (three lines of text). One
// click per pixel would scroll some fifty times too far.
inline constexpr std::int64_t kScrollPixelsPerWheelClick = 50;

// The X buttons of the wheel.
inline constexpr std::uint8_t kWheelUp = 4;
inline constexpr std::uint8_t kWheelDown = 5;
inline constexpr std::uint8_t kWheelLeft = 6;
inline constexpr std::uint8_t kWheelRight = 7;

struct WheelClicks {
  std::uint8_t button = 0;  // 0 when count is 0
  std::int64_t count = 0;
  friend bool operator==(const WheelClicks&, const WheelClicks&) = default;
};

struct ScrollClicks {
  WheelClicks vertical;
  WheelClicks horizontal;
  friend bool operator==(const ScrollClicks&, const ScrollClicks&) = default;
};

// Sums the pixels of each axis and turns every whole step of kScrollPixelsPerWheelClick
// into one click; the rest of each axis waits for the next scroll, with its sign, so slow
// scrolling still moves. Positive values scroll toward the top and the left. Not
// thread-safe; its owner serialises it.
class ScrollStepper {
 public:
  [[nodiscard]] ScrollClicks add(std::int64_t verticalPixels, std::int64_t horizontalPixels);
  [[nodiscard]] std::int64_t remainderVertical() const { return remainderVertical_; }
  [[nodiscard]] std::int64_t remainderHorizontal() const { return remainderHorizontal_; }

 private:
  std::int64_t remainderVertical_ = 0;
  std::int64_t remainderHorizontal_ = 0;
};

}  // namespace tw::platform::x11
