/*
 * Picks the active display that overlaps the window the most and converts the client's pixel size
 * into points by that display's backing scale. It then shrinks the result to fit the display's
 * visible frame, keeping the aspect ratio. With no display list, an empty list or no matching
 * screen, the pixel size comes back unchanged at scale 1.
 */
#include "host/kit/input/display_scale_viewport_sizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tw::host {
namespace {

double intersectionArea(const DisplayRect& a, const DisplayRect& b) {
  const double left = std::max(a.x, b.x);
  const double top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  // The negated tests also catch NaN edges; disjoint or merely touching rectangles give 0.
  if (!(right > left) || !(bottom > top)) return 0;
  return (right - left) * (bottom - top);
}

}  // namespace

DisplayScaleViewportSizer::DisplayScaleViewportSizer(std::shared_ptr<DisplayListing> displays)
    : displays_(std::move(displays)) {}

ClientViewportSizingResult DisplayScaleViewportSizer::sizing(WindowSize clientPixels,
                                                             const CaptureWindowReference& window) {
  const ClientViewportSizingResult unchanged{.size = clientPixels, .scale = 1.0};
  auto displays = displays_->activeDisplays();
  if (!displays || displays->empty()) return unchanged;

  const DisplayRect windowRect{window.originX(), window.originY(), window.width(), window.height()};
  // Ties keep the display listed first.
  const DisplayDescription* chosen = &displays->front();
  // A window that touches no display leaves every area 0, so the first display is chosen.
  for (const DisplayDescription& display : *displays) {
    if (intersectionArea(display.bounds, windowRect) >
        intersectionArea(chosen->bounds, windowRect)) {
      chosen = &display;
    }
  }
  if (!chosen->screen) return unchanged;

  // A scale below 1 or one that is not a number counts as 1.
  const double backing = chosen->screen->backingScale;
  const double scale = backing > 1.0 ? backing : 1.0;
  const DisplayRect& visible = chosen->screen->visibleFrame;
  const WindowSize points{clientPixels.width / scale, clientPixels.height / scale};
  // Capped at 1 so the window only ever shrinks. Example: 1440x900 pixels at scale 2 is 720x450
  // points, and a visible frame of 360x1000 gives fit 0.5 and a size of 360x225.
  const double fit = std::min({visible.width / points.width, visible.height / points.height, 1.0});
  // A zero or non-finite fit, such as one from an empty visible frame, leaves the points unfitted.
  if (fit > 0 && std::isfinite(fit)) {
    return {.size = {std::floor(points.width * fit), std::floor(points.height * fit)},
            .scale = scale};
  }
  return {.size = points, .scale = scale};
}

}  // namespace tw::host
