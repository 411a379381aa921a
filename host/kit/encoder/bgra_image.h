// A BGRA image as the encoder reads it, and an owning one for the images the encoder
// has to make itself (padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw::host {

// Four bytes per pixel, B, G, R, A; rows `stride` bytes apart. Does not own the pixels.
struct BgraImageView {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::ptrdiff_t stride = 0;

  // Pixels present, width and height at least 1, rows at least width × 4 bytes.
  [[nodiscard]] bool isUsable() const {
    return pixels != nullptr && width >= 1 && height >= 1 &&
           stride >= static_cast<std::ptrdiff_t>(width) * 4;
  }
};

// An image and the size of the picture it becomes: its own size, or another one that the
// converter scales it to in the same pass as the colour conversion.
struct ScaledImageView {
  // A constructor rather than an aggregate, so that a braced image view is never taken for
  // one of these.
  ScaledImageView(const BgraImageView& image, std::int32_t width, std::int32_t height)
      : image(image), width(width), height(height) {}
  [[nodiscard]] static ScaledImageView unscaled(const BgraImageView& image) {
    return {image, image.width, image.height};
  }

  BgraImageView image;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class BgraImage {
 public:
  BgraImage() = default;
  // All bytes zero.
  BgraImage(std::int32_t width, std::int32_t height)
      : width_(width),
        height_(height),
        pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {}

  [[nodiscard]] std::int32_t width() const { return width_; }
  [[nodiscard]] std::int32_t height() const { return height_; }
  [[nodiscard]] std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(width_) * 4; }
  [[nodiscard]] std::uint8_t* data() { return pixels_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return pixels_.data(); }
  [[nodiscard]] BgraImageView view() const { return {pixels_.data(), width_, height_, stride()}; }

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace tw::host
