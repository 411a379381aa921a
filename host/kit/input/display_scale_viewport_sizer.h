// The viewport sizer: the tablet's viewport in pixels becomes a window size in points
// that fits the visible area of the display the window mostly lies on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/kit/input/client_viewport_sizing.h"

namespace tw::host {

// A rectangle in global screen coordinates (points, origin at the top left).
struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

// What the platform knows of the screen that shows a display.
struct DisplayScreen {
  double backingScale = 1.0;
  DisplayRect visibleFrame;  // without panels and docks
};

struct DisplayDescription {
  std::uint32_t displayID = 0;
  DisplayRect bounds;
  std::optional<DisplayScreen> screen;  // absent when no screen matches the display
};

// The active displays in the platform's order; nullopt when they cannot be listed.
class DisplayListing {
 public:
  virtual ~DisplayListing() = default;
  [[nodiscard]] virtual std::optional<std::vector<DisplayDescription>> activeDisplays() = 0;
};

// Stateless apart from its display list; safe from any thread when that list is.
class DisplayScaleViewportSizer final : public ClientViewportSizing {
 public:
  explicit DisplayScaleViewportSizer(std::shared_ptr<DisplayListing> displays);
  [[nodiscard]] ClientViewportSizingResult sizing(WindowSize clientPixels,
                                                  const CaptureWindowReference& window) override;

 private:
  std::shared_ptr<DisplayListing> displays_;
};

}  // namespace tw::host
