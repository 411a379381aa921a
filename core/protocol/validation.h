// Whether a message is acceptable to send or to hand on.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/protocol/message.h"

namespace tw::protocol {

enum class ValidationError : std::uint8_t {
  ZeroRequestId = 0,
  ZeroSessionId = 1,
  InvalidWindowId = 2,
  InvalidWindowTitle = 3,
  DuplicateWindowId = 4,
  TooManyWindows = 5,
  InvalidDimensions = 6,
  InvalidCodecConfig = 7,
  EmptyVideoFrame = 8,
  MalformedVideoFrame = 9,
  VideoFrameTooLarge = 10,
  InconsistentPointerButton = 11,
  ScrollDeltaOutOfRange = 12,
  ZeroKeyUsage = 13,
  InvalidModifiers = 14,
  UnexpectedHelloRole = 15,
  UnexpectedAcceptedRole = 16,
  InvalidCapabilityOffer = 17,
  InvalidCapabilitySelection = 18,
  InvalidHostInfo = 19,
};

inline constexpr std::size_t kMaxWindows = 256;
inline constexpr std::size_t kMaxWindowIdBytes = 256;
inline constexpr std::size_t kMaxWindowTitleBytes = 1024;
inline constexpr std::uint32_t kMaxVideoDimension = 16'384;
inline constexpr std::size_t kMaxVideoFrameBytes = 8'388'608;
inline constexpr std::size_t kMaxCodecConfigBytes = 65'536;
inline constexpr std::int32_t kMaxScrollDeltaMilliPoints = 1'000'000;
inline constexpr std::uint8_t kModifierLimit = 64;  // bits 6 and 7 must be clear

// Checks run in a fixed order; the first failure is returned.
[[nodiscard]] std::expected<void, ValidationError> validate(const Message& message);

// A window's id and title: non-empty, within their byte limits, well-formed UTF-8
// without control characters.
[[nodiscard]] std::expected<void, ValidationError> validate_window(const WindowRef& window);

// NAL units, each behind a non-zero 4-byte big-endian length, filling the data exactly.
[[nodiscard]] bool validate_nal_layout(std::span<const std::uint8_t> data);

// An avcC record for H264 or an hvcC record for Hevc, with 4-byte NAL lengths.
[[nodiscard]] bool validate_codec_config(VideoCodec codec, std::span<const std::uint8_t> record);

}  // namespace tw::protocol
