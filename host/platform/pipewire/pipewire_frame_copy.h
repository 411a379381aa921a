// Turning one mapped PipeWire video buffer into a tightly packed BGRA picture: the crop
// rectangle the producer attached, the buffer's own stride, and an opaque alpha for BGRx.
// Pure functions on memory, so the bounds checks are testable without a PipeWire daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tw::platform::pipewire {

enum class PixelFormat : std::uint8_t {
  bgrx,  // the fourth byte is undefined: delivered as 0xFF
  bgra,
};

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The part of a width x height picture to deliver: the whole picture when there is no crop
// or its width or height is 0 (producers send an empty region to mean "no crop"), else the
// crop clipped to the picture. nullopt when nothing of the picture remains.
[[nodiscard]] std::optional<PixelRect> visibleRect(std::int32_t width, std::int32_t height,
                                                   std::optional<PixelRect> crop);

// One picture as it lies in a buffer's memory: `stride` bytes from row to row, starting at
// `offset`; `bytes` is everything the buffer holds (its mapped size, not the chunk's).
struct BufferPicture {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  std::int32_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format = PixelFormat::bgrx;
};

// Copies `rect` of the picture into `packed` as rows of rect.width * 4 bytes, B G R A, with
// no gap between rows; `packed` is resized (its capacity reused). False, leaving `packed`
// untouched, when the rectangle lies outside the picture or the picture's rows do not fit in
// the buffer's bytes.
[[nodiscard]] bool copyPackedBgra(const BufferPicture& picture, PixelRect rect,
                                  std::vector<std::uint8_t>& packed);

}  // namespace tw::platform::pipewire
