// Framing of protocol messages: an 11-byte header followed by the compact body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/protocol/message.h"

namespace tw::protocol {

enum class Channel : std::uint8_t { Control = 0, Video = 1, Input = 2 };

enum class WireError : std::uint8_t {
  Truncated = 0,
  BadMagic = 1,
  UnsupportedWireVersion = 2,
  InvalidMessageType = 3,
  LengthMismatch = 4,
  BodyTooLarge = 5,
  MalformedBody = 6,
  InvalidMessage = 7,
  EncodeFailed = 8,
};

inline constexpr std::size_t kFrameHeaderSize = 11;
inline constexpr std::size_t kMaxBodySize = 524'288;              // every kind but VideoFrame
inline constexpr std::size_t kMaxVideoFrameBodySize = 8'388'672;  // VideoFrame (code 8)

struct FrameHeader {
  std::uint8_t type_code = 0;
  std::uint32_t body_length = 0;
  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// Validates, then frames the message; the frame is allocated once at its exact size.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, WireError> encode_message(
    const Message& message);

// Decodes exactly one whole frame and validates the message.
[[nodiscard]] std::expected<Message, WireError> decode_message(std::span<const std::uint8_t> frame);

// Checks the first 11 bytes of a frame and returns its type code and body length.
[[nodiscard]] std::expected<FrameHeader, WireError> decode_header(
    std::span<const std::uint8_t> header);

[[nodiscard]] Channel for_message(const Message& message);
// The channel of a valid type code (1 to 19).
[[nodiscard]] Channel for_type_code(std::uint8_t type_code);
// The largest body of a type code.
[[nodiscard]] std::size_t body_limit(std::uint8_t type_code);

}  // namespace tw::protocol
