// Pictures of captured frames as PNG files (8 bits per channel, RGBA).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tw::app {

// A BGRA image as the capture delivers it: rows of width * 4 bytes, stride bytes apart.
struct BgraImageView {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::span<const std::uint8_t> pixels;
};

// Writes the image to path through a temporary file and a rename; the error says why.
[[nodiscard]] std::expected<void, std::string> writePng(const std::filesystem::path& path,
                                                        const BgraImageView& image);

}  // namespace tw::app
