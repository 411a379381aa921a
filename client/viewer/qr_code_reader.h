// Reads a QR code out of an 8-bit gray picture with zbar: the pairing code in a screenshot or
// a photo of the host's QR code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tw::client {

// `pixels` holds `height` rows of `width` gray values without padding. The bytes of the first QR
// code zbar decodes, as the code holds them; nullopt when none decodes or the sizes disagree.
[[nodiscard]] std::optional<std::string> readQrCode(std::span<const std::uint8_t> pixels, int width,
                                                    int height);

}  // namespace tw::client
