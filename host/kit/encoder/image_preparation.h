// The two steps between a captured image and the encoder: crop to the content, pad to even
// dimensions.
#pragma once

#include <cstdint>
#include <expected>

#include "host/kit/encoder/bgra_image.h"
#include "host/kit/encoder/hardware_video_encoder_error.h"

namespace tw::host {

// The top-left width × height region, as a view into the same pixels (no copy).
// invalidFrame unless width, height >= 1, the image is at least that large, at most
// 8192 × 8192, and its pixels are present.
[[nodiscard]] std::expected<BgraImageView, HardwareVideoEncoderError> cropToContent(
    const BgraImageView& image, std::int32_t width, std::int32_t height);

// The image itself when both dimensions are even; otherwise a copy one column and/or row
// larger whose added pixels are opaque black, written into `storage` (reused when it
// already has that size). invalidFrame for an unusable image or one beyond 8192.
[[nodiscard]] std::expected<BgraImageView, HardwareVideoEncoderError> padToEvenDimensions(
    const BgraImageView& image, BgraImage& storage);

// Opaque black width × height pixels with the image copied over the top-left corner; the
// image must fit. Also used where an encoder needs a minimum size.
void padWithOpaqueBlack(const BgraImageView& image, BgraImage& storage, std::int32_t width,
                        std::int32_t height);

}  // namespace tw::host
