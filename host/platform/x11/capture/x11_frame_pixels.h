// Pixel work on captured BGRA images: opaque alpha, the cursor, scaling.
#pragma once

#include <cstdint>

namespace tw::platform::x11 {

// Sets the alpha byte of every pixel to 0xFF (depth-24 windows leave it 0).
void forceOpaque(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                 std::int32_t stride);

// Draws a premultiplied ARGB cursor image (one 32-bit word per pixel, as XFixes returns
// it) with its top-left corner at (x, y) of the image, clipped to the image.
void drawCursor(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                const std::uint32_t* cursor, std::int32_t cursorWidth, std::int32_t cursorHeight,
                std::int32_t x, std::int32_t y);

// Scales `source` into `target` by averaging the source pixels each target pixel covers
// (nearest pixel when enlarging).
void scaleImage(const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight,
                std::int32_t sourceStride, std::uint8_t* target, std::int32_t targetWidth,
                std::int32_t targetHeight, std::int32_t targetStride);

}  // namespace tw::platform::x11
