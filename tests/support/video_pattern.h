// Test support: a moving synthetic BGRA test pattern (smooth gradients, a moving block and
// thin bars), the same for tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace tw::test {

class VideoPattern {
 public:
  VideoPattern(int width, int height, int stride = 0)
      : width_(width),
        height_(height),
        stride_(stride > 0 ? stride : width * 4),
        pixels_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height)) {}

  // Paints picture number `index`: opaque everywhere.
  void paint(int index) {
    // Edges sit on even coordinates, so 4:2:0 chroma never straddles them; what the
    // decoded pictures lose against this pattern is then the codec's loss, not subsampling.
    const int blockX = ((index * 8) % (width_ > 64 ? width_ - 64 : 1)) & ~1;
    const int blockY = ((index * 4) % (height_ > 64 ? height_ - 64 : 1)) & ~1;
    for (int y = 0; y < height_; ++y) {
      std::uint8_t* row = pixels_.data() + static_cast<std::size_t>(y) * stride_;
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
        const bool inBlock = x >= blockX && x < blockX + 64 && y >= blockY && y < blockY + 64;
        const bool bar = ((x + 2 * index) / 16) % 8 == 0;
        if (inBlock) {
          p[0] = 40, p[1] = 200, p[2] = 230;
        } else if (bar) {
          p[0] = 220, p[1] = 60, p[2] = 50;
        } else {
          p[0] = static_cast<std::uint8_t>((x * 255) / (width_ > 1 ? width_ - 1 : 1));
          p[1] = static_cast<std::uint8_t>((y * 255) / (height_ > 1 ? height_ - 1 : 1));
          const int wave = (x + y + index * 2) % 510;  // rises and falls, never jumps
          p[2] = static_cast<std::uint8_t>(wave < 256 ? wave : 509 - wave);
        }
        p[3] = 0xFF;
      }
    }
  }

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] int stride() const { return stride_; }
  [[nodiscard]] const std::uint8_t* data() const { return pixels_.data(); }
  [[nodiscard]] std::uint8_t* data() { return pixels_.data(); }

 private:
  int width_;
  int height_;
  int stride_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace tw::test
