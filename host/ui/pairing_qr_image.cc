#include "host/ui/pairing_qr_image.h"

#include <qrencode.h>

#include <memory>

namespace tw::ui {
namespace {

struct QRcodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

constexpr int quietZoneModules = 4;

}  // namespace

std::optional<QImage> renderPairingQRImage(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  // encodeData takes the bytes as they are, so a payload is never re-read as Kanji or cut at a
  // NUL byte; version 0 lets the library pick the smallest symbol that holds it.
  std::unique_ptr<QRcode, QRcodeDeleter> code(
      QRcode_encodeData(static_cast<int>(payload.size()),
                        reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;

  const int modules = code->width;
  const int scale = pairingQRImageSide / (modules + 2 * quietZoneModules);
  // Version 40 has 177 modules, so 320 pixels always hold the symbol and its quiet zone.
  if (scale < 1) return std::nullopt;
  const int offset = (pairingQRImageSide - modules * scale) / 2;

  QImage image(pairingQRImageSide, pairingQRImageSide, QImage::Format_Grayscale8);
  image.fill(0xFF);
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      // Bit 0 of each module byte is its colour: 1 is dark.
      if ((code->data[row * modules + column] & 0x01) == 0) continue;
      for (int dy = 0; dy < scale; ++dy) {
        uchar* line = image.scanLine(offset + row * scale + dy);
        for (int dx = 0; dx < scale; ++dx) line[offset + column * scale + dx] = 0x00;
      }
    }
  }
  image.setDevicePixelRatio(1.0);
  return image;
}

}  // namespace tw::ui
