/*
 * Checks how DisplayScaleViewportSizer turns a viewport size in pixels into points for a window.
 * Judging by the cases, it picks the display that holds most of the window's area and divides by
 * that display's scale, treating a scale below 1 as 1. It then shrinks the result to fit the
 * display's visible area, keeping the aspect ratio, never enlarging, and flooring to whole points.
 * Without a display list, or without screen data, the pixels pass through unchanged at scale 1.
 */
#include "host/kit/input/display_scale_viewport_sizer.h"

#include <gtest/gtest.h>

#include "tests/host/input/input_fakes.h"

namespace tw::host {
namespace {

using testing::FakeDisplays;
using testing::makeWindow;

// Builds a display whose screen has the given scale and visible rectangle.
DisplayDescription display(std::uint32_t id, DisplayRect bounds, double scale,
                           DisplayRect visible) {
  return {.displayID = id, .bounds = bounds, .screen = DisplayScreen{scale, visible}};
}

TEST(DisplayScaleViewportSizerTest, FitsTheViewportIntoTheVisibleArea) {
  auto displays = std::make_shared<FakeDisplays>();
  displays->displays = {display(1, {0, 0, 1440, 900}, 2, {0, 25, 1440, 875})};
  DisplayScaleViewportSizer sizer(displays);
  auto window = makeWindow(10, 40, 800, 600);
  struct Case {
    WindowSize pixels;
    ClientViewportSizingResult expected;
  };
  // Trace for 4096x2160: at scale 2 it is 2048x1080 points. The fit is min(1440/2048, 875/1080) =
  // 0.703125, giving 1440 x 759.375, floored to 759. 2048x1536 is already within 1440x875 as
  // 1024x768 and is left that size. A 16384 square becomes 8192 points and shrinks to the
  // 875-point visible height.
  const Case cases[] = {
      {{2048, 1536}, {{1024, 768}, 2}},  {{4096, 2160}, {{1440, 759}, 2}},  // fit 0.703125
      {{1001, 800}, {{500, 400}, 2}},                                       // 500.5 points floored
      {{16384, 16384}, {{875, 875}, 2}}, {{1, 1}, {{0, 0}, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizer.sizing(c.pixels, *window), c.expected)
        << c.pixels.width << "x" << c.pixels.height;
  }
}

TEST(DisplayScaleViewportSizerTest, ChoosesTheDisplayHoldingMostOfTheWindow) {
  auto displays = std::make_shared<FakeDisplays>();
  displays->displays = {display(1, {0, 0, 1000, 1000}, 1, {0, 0, 1000, 1000}),
                        display(2, {1000, 0, 1000, 1000}, 2, {1000, 0, 1000, 500})};
  DisplayScaleViewportSizer sizer(displays);
  struct Case {
    double originX;
    ClientViewportSizingResult expected;
  };
  // The window is 1000 wide. At x 500 it overlaps each display by 500 and the tie goes to the
  // first; at 501 the second holds 501. On the second display 2000x1600 pixels become 1000x800
  // points, and the fit of 500/800 shrinks them to 625x500.
  const Case cases[] = {
      {500, {{1000, 800}, 1}},   // half on each: the display listed first
      {501, {{625, 500}, 2}},    // mostly on the second: scale 2, 500 points high
      {5000, {{1000, 800}, 1}},  // on none: the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizer.sizing({2000, 1600}, *makeWindow(c.originX, 0, 1000, 400)), c.expected)
        << c.originX;
  }
}

TEST(DisplayScaleViewportSizerTest, WithoutDisplayOrScreenThePixelsAreThePoints) {
  auto displays = std::make_shared<FakeDisplays>();
  DisplayScaleViewportSizer sizer(displays);
  auto window = makeWindow(0, 0, 100, 100);
  const ClientViewportSizingResult unchanged{{1001.5, 700}, 1};
  // No list, an empty list, and a display without screen data each return the pixels unchanged at
  // scale 1, fraction included.
  displays->displays = std::nullopt;
  EXPECT_EQ(sizer.sizing({1001.5, 700}, *window), unchanged);
  displays->displays = std::vector<DisplayDescription>{};
  EXPECT_EQ(sizer.sizing({1001.5, 700}, *window), unchanged);
  displays->displays = {DisplayDescription{.displayID = 3, .bounds = {0, 0, 500, 500}}};
  EXPECT_EQ(sizer.sizing({1001.5, 700}, *window), unchanged);
}

TEST(DisplayScaleViewportSizerTest, ScaleBelowOneCountsAsOneAndAnEmptyAreaKeepsThePoints) {
  auto displays = std::make_shared<FakeDisplays>();
  DisplayScaleViewportSizer sizer(displays);
  auto window = makeWindow(0, 0, 100, 100);
  // A scale of 0.5 counts as 1, so 640x480 stays as it is.
  displays->displays = {display(1, {0, 0, 1000, 1000}, 0.5, {0, 0, 1000, 1000})};
  EXPECT_EQ(sizer.sizing({640, 480}, *window), (ClientViewportSizingResult{{640, 480}, 1}));
  // No visible area: fit is 0, so the viewport's points are taken as they are.
  displays->displays = {display(1, {0, 0, 1000, 1000}, 2, {0, 0, 0, 0})};
  // 641 / 2 keeps its half point here, so flooring happens only when a fit is applied.
  EXPECT_EQ(sizer.sizing({641, 480}, *window), (ClientViewportSizingResult{{320.5, 240}, 2}));
}

}  // namespace
}  // namespace tw::host
