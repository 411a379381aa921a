/*
 * Turns scroll pixels into X wheel clicks per axis. ScrollStepper::add runs step on each axis with
 * that axis's stored remainder and its own pair of wheel buttons.
 */
#include "host/platform/x11/input/x11_scroll_steps.h"

namespace tw::platform::x11 {
namespace {

WheelClicks step(std::int64_t& remainder, std::int64_t pixels, std::uint8_t positiveButton,
                 std::uint8_t negativeButton) {
  const std::int64_t sum = remainder + pixels;
  const std::int64_t clicks = sum / kScrollPixelsPerWheelClick;  // toward zero
  // Integer division truncates, so the remainder keeps its sign. Example: remainder 30 and pixels
  // -120 give sum -90, one click of the negative button, and remainder -40.
  remainder = sum % kScrollPixelsPerWheelClick;
  if (clicks == 0) return {};
  return clicks > 0 ? WheelClicks{positiveButton, clicks} : WheelClicks{negativeButton, -clicks};
}

}  // namespace

ScrollClicks ScrollStepper::add(std::int64_t verticalPixels, std::int64_t horizontalPixels) {
  return {step(remainderVertical_, verticalPixels, kWheelUp, kWheelDown),
          step(remainderHorizontal_, horizontalPixels, kWheelLeft, kWheelRight)};
}

}  // namespace tw::platform::x11
