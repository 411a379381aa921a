/*
 * Scans an 8-bit gray pixel buffer for QR codes with zbar and returns the bytes of the first one
 * found.
 */
#include "client/viewer/qr_code_reader.h"

#include <zbar.h>

#include <memory>

namespace tw::client {

std::optional<std::string> readQrCode(std::span<const std::uint8_t> pixels, int width, int height) {
  // The sizes are multiplied as size_t so a large width times height cannot overflow int; for
  // example, 640×480 needs exactly 307,200 bytes.
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return std::nullopt;
  }
  std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
      zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
  // All symbologies are switched off first, then QR alone is switched back on.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The bytes as the code holds them, not re-read in a guessed text encoding.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(
      zbar::zbar_image_create(), &zbar::zbar_image_destroy);
  // Y800 is zbar's one-byte-per-pixel gray layout, which matches the buffer.
  zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(width),
                            static_cast<unsigned>(height));
  // zbar only reads the pixels; no cleanup handler, the caller keeps them.
  zbar::zbar_image_set_data(frame.get(), pixels.data(), pixels.size(), nullptr);
  // The scan returns the number of symbols found, or a negative value on error.
  if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return std::nullopt;
  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame.get());
       symbol != nullptr; symbol = zbar::zbar_symbol_next(symbol)) {
    if (zbar::zbar_symbol_get_type(symbol) == zbar::ZBAR_QRCODE) {
      // The explicit length keeps any zero bytes inside the data.
      return std::string(zbar::zbar_symbol_get_data(symbol),
                         zbar::zbar_symbol_get_data_length(symbol));
    }
  }
  return std::nullopt;
}

}  // namespace tw::client
