/*
 * Converts a QImage to packed 8-bit gray and passes it to the span-based readQrCode.
 */
#include "client/viewer/qr_image_reader.h"

#include <vector>

#include "client/viewer/qr_code_reader.h"

namespace tw::client {

std::optional<std::string> readQrCode(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  // zbar wants rows without padding.
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(gray.width()) * static_cast<std::size_t>(gray.height()));
  for (int y = 0; y < gray.height(); ++y) {
    const std::uint8_t* row = gray.constScanLine(y);
    // Scan lines are padded to four bytes: a 101-pixel row spans 104 bytes, of which only 101 are
    // copied.
    pixels.insert(pixels.end(), row, row + gray.width());
  }
  return readQrCode(pixels, gray.width(), gray.height());
}

}  // namespace tw::client
