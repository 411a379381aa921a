/*
 * Fits the video into the widget, turns widget points into the host's 0 to 65,535 pointer scale,
 * and turns wheel deltas into millipoints. placeVideo computes the letterboxed rectangle.
 * mapToHost subtracts that rectangle's origin and divides by its scale to find the video pixel
 * under the point, clamped onto the video. hostCoordinateForPixel then picks the smallest host
 * value that maps back to that pixel.
 */
#include "client/input/pointer_mapping.h"

#include <algorithm>
#include <cmath>

namespace tw::client {
namespace {

constexpr std::int64_t kFullScale = 65'535;
constexpr std::int64_t kMillipointsPerNotch = 50'000;
constexpr std::int64_t kAnglePerNotch = 120;
constexpr std::int64_t kScrollBound = 1'000'000;

// Clamps to [0, size - 1], so points on the letterbox bars or beyond land on the nearest edge
// pixel.
int pixelUnder(double offset, double scale, int size) {
  const double pixel = std::floor(offset / scale);
  if (!(pixel >= 0)) return 0;  // also NaN
  if (pixel >= size - 1) return size - 1;
  return static_cast<int>(pixel);
}

}  // namespace

VideoPlacement placeVideo(int videoWidth, int videoHeight, int widgetWidth, int widgetHeight) {
  if (videoWidth <= 0 || videoHeight <= 0 || widgetWidth <= 0 || widgetHeight <= 0) return {};
  // Example: a 1920×1080 video in a 1000×1000 widget gives scale min(0.521, 0.926) = 0.521, width
  // 1000, height 562.5 and y = 218.75.
  const double scale = std::min(static_cast<double>(widgetWidth) / videoWidth,
                                static_cast<double>(widgetHeight) / videoHeight);
  VideoPlacement placement;
  placement.scale = scale;
  placement.width = videoWidth * scale;
  placement.height = videoHeight * scale;
  placement.x = (widgetWidth - placement.width) / 2;
  placement.y = (widgetHeight - placement.height) / 2;
  placement.videoWidth = videoWidth;
  placement.videoHeight = videoHeight;
  return placement;
}

std::uint16_t hostCoordinateForPixel(int pixel, int size) {
  if (size <= 1 || pixel <= 0) return 0;
  if (pixel >= size - 1) return static_cast<std::uint16_t>(kFullScale);
  // Smallest v with (size - 1) × v ÷ 65,535 ≥ pixel: the ceiling of pixel × 65,535 ÷ (size - 1).
  const std::int64_t span = size - 1;
  // Example: size 1920, pixel 1 gives 65,535 ÷ 1,919 = 34.15, rounded up to 35. The host maps 35
  // to 1,919 × 35 ÷ 65,535 = 1.02, which is pixel 1, while 34 would give 0.996, which is pixel 0.
  const std::int64_t value = (static_cast<std::int64_t>(pixel) * kFullScale + span - 1) / span;
  return static_cast<std::uint16_t>(std::min(value, kFullScale));
}

PointerCoordinates mapToHost(const VideoPlacement& placement, double widgetX, double widgetY) {
  if (placement.empty()) return {};
  const double offsetX = widgetX - placement.x;
  const double offsetY = widgetY - placement.y;
  PointerCoordinates result;
  result.inside =
      offsetX >= 0 && offsetY >= 0 && offsetX < placement.width && offsetY < placement.height;
  result.x = hostCoordinateForPixel(pixelUnder(offsetX, placement.scale, placement.videoWidth),
                                    placement.videoWidth);
  result.y = hostCoordinateForPixel(pixelUnder(offsetY, placement.scale, placement.videoHeight),
                                    placement.videoHeight);
  return result;
}

std::int32_t scrollMillipoints(int angleDelta, int pixelDelta) {
  // A non-zero pixel delta wins. One 120 notch gives 120 × 50,000 ÷ 120 = 50,000 millipoints, and
  // 64-bit arithmetic keeps the product from overflowing before the clamp.
  const std::int64_t millipoints = pixelDelta != 0 ? static_cast<std::int64_t>(pixelDelta) * 1'000
                                                   : static_cast<std::int64_t>(angleDelta) *
                                                         kMillipointsPerNotch / kAnglePerNotch;
  return static_cast<std::int32_t>(std::clamp(millipoints, -kScrollBound, kScrollBound));
}

}  // namespace tw::client
