// One compressed picture in the three forms the live session and the protocol use.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/encoder/hardware_video_encoder_error.h"

namespace tw::host {

using ByteString = std::vector<std::uint8_t>;

struct EncodedVideoFrame {
  HardwareVideoCodec codec = HardwareVideoCodec::h264;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t presentationTimeMicroseconds = 0;
  bool isKeyFrame = false;
  // Key frames: every parameter set first, then every NAL unit, each after 00 00 00 01.
  ByteString annexBData;
  // H.264: SPS, PPS. HEVC: VPS, SPS, PPS. Without start codes.
  std::vector<ByteString> parameterSets;
  std::uint64_t encodingDurationMicroseconds = 0;
  // The avcC or hvcC record (4-byte NAL lengths); never empty.
  ByteString codecConfiguration;
  // The picture's NAL units, each after a 4-byte big-endian length: what video frames carry.
  ByteString lengthPrefixedData;

  friend bool operator==(const EncodedVideoFrame&, const EncodedVideoFrame&) = default;
};

using EncodedVideoResult = std::expected<EncodedVideoFrame, HardwareVideoEncoderError>;

// Where the capture consumer hands every result, frame or failure, in order, one call per
// result.
using EncodedVideoSink = std::function<void(EncodedVideoResult)>;

}  // namespace tw::host
