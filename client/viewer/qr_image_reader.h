// Reads the pairing code from a picture of the host's QR code (a screenshot or a photo).
#pragma once

#include <QImage>
#include <optional>
#include <string>

namespace tw::client {

// The raw text of the first QR code zbar finds in the image; nullopt when none decodes.
[[nodiscard]] std::optional<std::string> readQrCode(const QImage& image);

}  // namespace tw::client
