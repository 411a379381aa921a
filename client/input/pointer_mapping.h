// Where the video sits in the viewer's widget, and how a point of the widget becomes the host's
// 16-bit pointer coordinates. The host maps 0 to the window's first pixel and 65,535 to its last
// (pixel = (size - 1) × value ÷ 65,535, rounded down), so the viewer picks the smallest value
// that lands on the pixel under the cursor.
#pragma once

#include <cstdint>

namespace tw::client {

// The video's rectangle inside the widget: scaled to fit with its aspect kept, centred, the
// rest letterboxed. Empty (width or height 0) when either size is empty.
struct VideoPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 0;  // widget units per video pixel
  int videoWidth = 0;
  int videoHeight = 0;
  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
};

[[nodiscard]] VideoPlacement placeVideo(int videoWidth, int videoHeight, int widgetWidth,
                                        int widgetHeight);

struct PointerCoordinates {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool inside = false;  // the point lay on the video, not on a letterbox bar or beyond
};

// The host coordinates of a widget point; points off the video are clamped to its nearest edge.
// An empty placement gives (0, 0), outside.
[[nodiscard]] PointerCoordinates mapToHost(const VideoPlacement& placement, double widgetX,
                                           double widgetY);

// The host coordinate whose pixel, by the host's rule, is `pixel` of `size` pixels.
[[nodiscard]] std::uint16_t hostCoordinateForPixel(int pixel, int size);

// Millipoints of a wheel or touchpad movement. Pixel deltas (touchpads) count one point per
// pixel; wheel deltas come in eighths of a degree (120 per notch), and one notch is 50 points,
// the distance the host turns into one wheel click. Clamped to ±1,000,000, the host's bound.
[[nodiscard]] std::int32_t scrollMillipoints(int angleDelta, int pixelDelta);

}  // namespace tw::client
