#include "host/ui/pairing_qr_image.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/ui/qt_test_environment.h"

namespace tw::ui {
namespace {

// Width of the run of dark pixels that starts at the first dark pixel of the first dark row: the
// top edge of the top-left finder pattern, seven modules wide.
struct SymbolGeometry {
  int left = -1, top = -1, right = -1, bottom = -1;  // dark bounding box, inclusive
  int finderWidth = 0;
};

SymbolGeometry measure(const QImage& image) {
  SymbolGeometry g;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) != 0) continue;
      if (g.top < 0) {
        g.top = y;
        int end = x;
        while (end < image.width() && qGray(image.pixel(end, y)) == 0) ++end;
        g.finderWidth = end - x;
      }
      g.left = g.left < 0 ? x : std::min(g.left, x);
      g.right = std::max(g.right, x);
      g.bottom = y;
    }
  }
  return g;
}

std::string pairingLikePayload(std::size_t encodedLength) {
  std::string payload = "tellwind://pair/";
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; i < encodedLength; ++i) payload += alphabet[(i * 37 + 11) % 64];
  return payload;
}

TEST(PairingQRImage, DecodesBackToThePayloadWithWholePixelModulesAndAQuietZone) {
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"short", "tellwind://pair/AQID"},
      {"typical pairing payload", pairingLikePayload(260)},
      {"large symbol", pairingLikePayload(1200)},
      {"non-ASCII bytes", "tellwind://pair/\xC3\xA4\xC3\xB6\xC3\xBC\x00\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QImage> image = renderPairingQRImage(c.payload);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(320, 320));
    EXPECT_EQ(image->devicePixelRatio(), 1.0);

    // Only pure black and pure white: no smoothing, no grey module edges.
    bool twoTone = true;
    for (int y = 0; y < image->height() && twoTone; ++y) {
      for (int x = 0; x < image->width(); ++x) {
        const int gray = qGray(image->pixel(x, y));
        if (gray != 0 && gray != 255) {
          twoTone = false;
          break;
        }
      }
    }
    EXPECT_TRUE(twoTone);

    const SymbolGeometry g = measure(*image);
    ASSERT_GT(g.finderWidth, 0);
    ASSERT_EQ(g.finderWidth % 7, 0) << "finder pattern of " << g.finderWidth << " pixels";
    const int module = g.finderWidth / 7;
    const int symbolSide = g.right - g.left + 1;
    EXPECT_EQ(symbolSide % module, 0);
    EXPECT_EQ(g.bottom - g.top + 1, symbolSide);
    for (int margin : {g.left, g.top, 319 - g.right, 319 - g.bottom}) {
      EXPECT_GE(margin, 4 * module) << "quiet zone narrower than four modules";
    }
    // The largest module that still leaves the quiet zone: nothing wasted on a smaller scale.
    const int modules = symbolSide / module;
    EXPECT_GT((modules + 8) * (module + 1), 320) << "a larger module would still have fitted";

    EXPECT_EQ(test::decodeQRCode(*image), c.payload);
  }
}

TEST(PairingQRImage, NoImageWhenNothingCanBeEncoded) {
  EXPECT_FALSE(renderPairingQRImage("").has_value());
  // Level M holds at most 2,331 bytes; a longer payload is shown without an image.
  EXPECT_FALSE(renderPairingQRImage(std::string(3000, 'x')).has_value());
}

}  // namespace
}  // namespace tw::ui
