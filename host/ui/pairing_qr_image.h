// The pairing QR code as an image of whole pixels per module.
#pragma once

#include <QImage>
#include <optional>
#include <string_view>

namespace tw::ui {

// Side of the square image in pixels; the pairing window shows it unscaled.
inline constexpr int pairingQRImageSide = 320;

// The payload's UTF-8 bytes at error correction level M, drawn black on white with every module
// the same whole number of pixels and a white quiet zone of at least four modules on each side,
// centred in a 320 x 320 image. nullopt when no symbol can hold the payload (or it is empty), so
// the window is shown without an image and the code can still be copied.
[[nodiscard]] std::optional<QImage> renderPairingQRImage(std::string_view payload);

}  // namespace tw::ui
