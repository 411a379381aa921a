// Test support: decodes the encoder's access units (4-byte length-prefixed NAL units with
// an avcC/hvcC record) to BGRA with libavcodec, and writes them into an MP4 file.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/kit/encoder/hardware_video_codec.h"

namespace tw::test {

// Four bytes per pixel (B, G, R, A), rows width × 4 bytes apart.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  // Colour description the stream carried, as FFmpeg names it ("bt709", "tv", ...).
  std::string colorSpace;
  std::string colorRange;
};

struct AccessUnit {
  std::vector<std::uint8_t> lengthPrefixedData;
  std::uint64_t presentationTimeMicroseconds = 0;
  bool isKeyFrame = false;
};

class VideoDecoder {
 public:
  // The record is handed to the decoder as its extradata.
  [[nodiscard]] static std::expected<std::unique_ptr<VideoDecoder>, std::string> create(
      tw::host::HardwareVideoCodec codec, std::span<const std::uint8_t> codecConfiguration);
  ~VideoDecoder();

  // The pictures that came out for this access unit (the encoder's streams do not reorder,
  // so normally exactly one), converted to BGRA with the stream's own matrix and range.
  [[nodiscard]] std::expected<std::vector<DecodedImage>, std::string> decode(
      std::span<const std::uint8_t> lengthPrefixedData);
  // Whatever the decoder still holds.
  [[nodiscard]] std::expected<std::vector<DecodedImage>, std::string> flush();

 private:
  struct State;
  explicit VideoDecoder(std::unique_ptr<State> state);
  std::expected<void, std::string> drain(std::vector<DecodedImage>& out);
  std::unique_ptr<State> state_;
};

// Decodes all units in order and flushes.
[[nodiscard]] std::expected<std::vector<DecodedImage>, std::string> decodeAccessUnits(
    tw::host::HardwareVideoCodec codec, std::span<const std::uint8_t> codecConfiguration,
    const std::vector<AccessUnit>& units);

// An MP4 with one video track (avc1 / hvc1) whose sample entry carries the given record.
[[nodiscard]] std::expected<void, std::string> writeMp4(
    const std::string& path, tw::host::HardwareVideoCodec codec, int width, int height,
    std::span<const std::uint8_t> codecConfiguration, const std::vector<AccessUnit>& units);

// Peak signal-to-noise ratio over the B, G and R bytes of two equally sized images (alpha
// ignored); `bStride` is the second image's row stride in bytes. Infinity when identical.
[[nodiscard]] double psnrBgr(const DecodedImage& a, const std::uint8_t* b, std::ptrdiff_t bStride);

}  // namespace tw::test
