#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "client/input/key_mapping.h"
#include "client/input/pointer_mapping.h"
#include "host/kit/input/key_table.h"

namespace tw::client {
namespace {

// The host injects usage u as event code keyCodeForHIDUsage(u); the viewer must send u back for
// exactly that physical key, for every key the host supports.
TEST(KeyMapping, EverySupportedHostKeyRoundTripsThroughItsEventCode) {
  int checked = 0;
  for (int usage = 0; usage <= 0xFFFF; ++usage) {
    const auto code = host::keyCodeForHIDUsage(static_cast<std::uint16_t>(usage));
    if (!code) continue;
    ++checked;
    EXPECT_EQ(hidUsageForEvdevCode(*code), usage) << "event code " << *code;
    EXPECT_EQ(hidUsageForX11Keycode(*code + 8u), usage) << "X keycode " << *code + 8;
    const auto input = keyInputForX11Keycode(*code + 8u, true, {}, false);
    ASSERT_TRUE(input.has_value()) << "usage " << usage;
    EXPECT_EQ(input->usage, usage);
  }
  EXPECT_EQ(checked, host::kSupportedKeyCount);
}

TEST(KeyMapping, NoTwoEventCodesShareAUsage) {
  std::map<std::uint16_t, std::uint16_t> codeOfUsage;
  for (std::uint32_t code = 0; code < 768; ++code) {
    const auto usage = hidUsageForEvdevCode(static_cast<std::uint16_t>(code));
    if (!usage) continue;
    const auto [where, fresh] = codeOfUsage.emplace(*usage, code);
    EXPECT_TRUE(fresh) << "usage " << *usage << " from codes " << where->second << " and " << code;
  }
}

// X keycodes of a standard PC keyboard under the evdev keymap (xev names them).
TEST(KeyMapping, PhysicalKeysOnX11) {
  struct Case {
    std::uint32_t keycode;
    std::optional<std::uint16_t> usage;  // nullopt: no keyboard-page usage
    bool sent;                           // the host injects it
  };
  const Case cases[] = {
      {38, 4, true},      // a (AC01), whatever the layout prints on it
      {52, 29, true},     // z (AB01): "y" on a German layout, still usage 29
      {29, 28, true},     // y (AD06): "z" on a German layout
      {10, 30, true},     // 1
      {19, 39, true},     // 0
      {36, 40, true},     // Return
      {9, 41, true},      // Escape
      {65, 44, true},     // space
      {51, 49, true},     // backslash
      {67, 58, true},     // F1
      {96, 69, true},     // F12
      {111, 82, true},    // Up
      {116, 81, true},    // Down
      {113, 80, true},    // Left
      {114, 79, true},    // Right
      {50, 225, true},    // Shift_L
      {62, 229, true},    // Shift_R
      {37, 224, true},    // Control_L
      {105, 228, true},   // Control_R
      {64, 226, true},    // Alt_L
      {108, 230, true},   // ISO_Level3_Shift / Alt_R
      {133, 227, true},   // Super_L
      {134, 231, true},   // Super_R
      {66, 57, true},     // Caps_Lock
      {110, 74, false},   // Home
      {115, 77, false},   // End
      {112, 75, false},   // Prior
      {117, 78, false},   // Next
      {118, 73, false},   // Insert
      {119, 76, false},   // Delete
      {107, 70, false},   // Print
      {94, 100, false},   // less/greater (ISO key left of Z)
      {87, 89, false},    // KP_1
      {104, 88, false},   // KP_Enter
      {135, 101, false},  // Menu
      {0, std::nullopt, false},
      {7, std::nullopt, false},
      {8, std::nullopt, false},  // event code 0 (KEY_RESERVED)
      {255, std::nullopt, false},
      {70000, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keycode);
    EXPECT_EQ(hidUsageForX11Keycode(c.keycode), c.usage);
    const auto input = keyInputForX11Keycode(c.keycode, true, {}, false);
    EXPECT_EQ(input.has_value(), c.sent);
  }
}

TEST(KeyMapping, ModifiersFromX11StateAndBits) {
  struct Case {
    std::uint32_t state;
    std::uint8_t bits;
  };
  const Case cases[] = {
      {0, 0x00},
      {1u << 0, 0x01},                         // Shift
      {1u << 2, 0x02},                         // Control
      {1u << 3, 0x04},                         // Mod1: Alt
      {1u << 6, 0x08},                         // Mod4: Super
      {1u << 1, 0x10},                         // Lock: Caps Lock
      {(1u << 0) | (1u << 6), 0x09},           // Shift + Super
      {0x1F | (1u << 6), 0x1F},                // all five
      {(1u << 4) | (1u << 7) | (1u << 8), 0},  // Num Lock (Mod2), Mod5, a button: none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modifierBits(modifiersFromX11State(c.state)), c.bits) << "state " << c.state;
  }
  const auto input = keyInputForX11Keycode(38, false, modifiersFromX11State(1u << 2), true);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->modifiers, 0x02);
  EXPECT_FALSE(input->pressed);
  EXPECT_TRUE(input->repeat);
}

// The host's rule turns a coordinate v of a window `size` pixels wide into
// floor((size - 1) × v ÷ 65,535) in double precision. Every pixel must come back as itself.
TEST(PointerMapping, EveryPixelComesBackUnderTheHostsRule) {
  for (int size : {1, 2, 3, 7, 640, 719, 720, 1280, 1920, 3840, 16384, 65535}) {
    for (int pixel = 0; pixel < size; ++pixel) {
      const std::uint16_t value = hostCoordinateForPixel(pixel, size);
      const double landed =
          std::floor(std::max(size - 1, 0) * static_cast<double>(value) / 65535.0);
      ASSERT_EQ(landed, pixel) << "size " << size << " value " << value;
    }
  }
  EXPECT_EQ(hostCoordinateForPixel(0, 1280), 0);
  EXPECT_EQ(hostCoordinateForPixel(1279, 1280), 65535);
  EXPECT_EQ(hostCoordinateForPixel(-5, 1280), 0);
  EXPECT_EQ(hostCoordinateForPixel(5000, 1280), 65535);
}

TEST(PointerMapping, LetterboxedPlacement) {
  struct Case {
    int videoW, videoH, widgetW, widgetH;
    VideoPlacement expected;
  };
  const Case cases[] = {
      // Wider widget: bars left and right.
      {640, 480, 1000, 480, {180, 0, 640, 480, 1.0}},
      // Taller widget: bars above and below, scaled down.
      {1280, 720, 640, 480, {0, 60, 640, 360, 0.5}},
      // Scaled up, same aspect.
      {320, 200, 960, 600, {0, 0, 960, 600, 3.0}},
  };
  for (const Case& c : cases) {
    const VideoPlacement placement = placeVideo(c.videoW, c.videoH, c.widgetW, c.widgetH);
    EXPECT_DOUBLE_EQ(placement.x, c.expected.x);
    EXPECT_DOUBLE_EQ(placement.y, c.expected.y);
    EXPECT_DOUBLE_EQ(placement.width, c.expected.width);
    EXPECT_DOUBLE_EQ(placement.height, c.expected.height);
    EXPECT_DOUBLE_EQ(placement.scale, c.expected.scale);
  }
  EXPECT_TRUE(placeVideo(0, 480, 100, 100).empty());
  EXPECT_TRUE(placeVideo(640, 480, 0, 100).empty());
  const PointerCoordinates none = mapToHost(placeVideo(640, 480, 0, 0), 10, 10);
  EXPECT_FALSE(none.inside);
  EXPECT_EQ(none.x, 0);
}

TEST(PointerMapping, WidgetPointsClampToTheVideo) {
  // 1280×720 video in a 640×480 widget: scale 0.5, video from y = 60 to 420.
  const VideoPlacement placement = placeVideo(1280, 720, 640, 480);
  struct Case {
    double x, y;
    std::uint16_t hostX, hostY;
    bool inside;
  };
  const Case cases[] = {
      {0, 60, 0, 0, true},
      {639.9, 419.9, 65535, 65535, true},
      {320, 240, hostCoordinateForPixel(640, 1280), hostCoordinateForPixel(360, 720), true},
      {0.6, 60.6, hostCoordinateForPixel(1, 1280), hostCoordinateForPixel(1, 720), true},
      {100, 10, hostCoordinateForPixel(200, 1280), 0, false},       // top bar
      {100, 470, hostCoordinateForPixel(200, 1280), 65535, false},  // bottom bar
      {-50, -50, 0, 0, false},                                      // beyond the widget
      {10'000, 10'000, 65535, 65535, false},
      {640, 240, 65535, hostCoordinateForPixel(360, 720), false},  // right edge itself
      {std::nan(""), 240, 0, hostCoordinateForPixel(360, 720), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const PointerCoordinates mapped = mapToHost(placement, c.x, c.y);
    EXPECT_EQ(mapped.x, c.hostX);
    EXPECT_EQ(mapped.y, c.hostY);
    EXPECT_EQ(mapped.inside, c.inside);
  }
}

TEST(ScrollMapping, NotchesPixelsAndTheBound) {
  struct Case {
    int angle, pixels;
    std::int32_t millipoints;
  };
  const Case cases[] = {
      {120, 0, 50'000},  // one notch up: one wheel click on the host
      {-120, 0, -50'000},
      {15, 0, 6'250},  // a fine-grained wheel's eighth of a notch
      {1, 0, 416},     // truncated toward zero
      {-1, 0, -416},
      {0, 0, 0},
      {120, 3, 3'000},  // a touchpad's pixel delta wins
      {0, -7, -7'000},
      {2'400, 0, 1'000'000},  // 20 notches at once: the host's bound
      {-100'000, 0, -1'000'000},
      {0, 5'000, 1'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scrollMillipoints(c.angle, c.pixels), c.millipoints)
        << "angle " << c.angle << " pixels " << c.pixels;
  }
}

}  // namespace
}  // namespace tw::client
