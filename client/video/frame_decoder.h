// Decodes the host's access units (NAL units behind 4-byte lengths, with the avcC / hvcC
// record as decoder configuration) with libavcodec and converts each picture with swscale to
// the 32-bit RGB layout a QImage (Format_RGB32) wraps without copying.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/session/viewer_session.h"

namespace tw::client {

// No picture is wider or taller than this, whatever a stream announces.
inline constexpr int kMaxPictureSide = 8'192;

// The picture size a host announced with its decoder configuration.
struct AnnouncedPictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class FrameDecoder {
 public:
  // A picture larger than `announced` (when given) or than kMaxPictureSide on a side is
  // refused as a damaged unit; libavcodec refuses to allocate a larger one in the first place.
  [[nodiscard]] static std::expected<std::unique_ptr<FrameDecoder>, std::string> create(
      ViewerCodec codec, std::span<const std::uint8_t> codecConfig,
      std::optional<AnnouncedPictureSize> announced = std::nullopt);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // The pictures this access unit completes (normally one; the host's streams do not
  // reorder). A damaged unit is an error, also when libavcodec could conceal the damage and
  // would hand out a patched picture; the decoder stays usable for the next key frame.
  [[nodiscard]] std::expected<std::vector<std::shared_ptr<const DecodedFrame>>, std::string> decode(
      std::span<const std::uint8_t> lengthPrefixedData, std::uint64_t presentationTimeMicroseconds);

 private:
  struct State;
  explicit FrameDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tw::client
