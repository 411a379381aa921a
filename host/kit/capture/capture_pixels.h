// Pixel work on captured BGRA images that every platform's stream shares: opaque alpha and
// the cursor.
#pragma once

#include <cstdint>

namespace tw::host {

// Sets the alpha byte of every pixel to 0xFF (windows without alpha leave it 0).
void forceOpaque(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                 std::int32_t stride);

// Draws a premultiplied ARGB cursor image (one 32-bit word per pixel, as XFixes returns
// it) with its top-left corner at (x, y) of the image, clipped to the image.
void drawCursor(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                const std::uint32_t* cursor, std::int32_t cursorWidth, std::int32_t cursorHeight,
                std::int32_t x, std::int32_t y);

}  // namespace tw::host
