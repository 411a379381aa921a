/*
 * Turns messages into frames and back. A frame has an 11-byte header (four magic bytes, two
 * wire-version bytes, a type code and a big-endian body length) followed by the body that
 * detail::fields writes. Encoding validates first, then runs the field writer twice: once to
 * measure and once to write into a frame of exactly that size. Decoding checks the header and the
 * exact frame length, then dispatches on the type code through kKindDecoders. It requires the body
 * to be fully consumed and validates the result.
 */
#include "core/protocol/wire.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/protocol/body_fields.h"
#include "core/protocol/codec.h"
#include "core/protocol/validation.h"

namespace tw::protocol {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'W', 'N', 'D'};
constexpr std::array<std::uint8_t, 2> kWireVersion = {0x00, 0x01};
constexpr std::uint8_t kVideoFrameTypeCode = 8;

template <std::size_t I>
Message decode_kind(ByteReader& reader) {
  // Default-constructs the alternative and lets detail::fields fill it; decode_message judges the
  // outcome through reader.finished().
  std::variant_alternative_t<I, Message> kind{};
  detail::fields(reader, kind);
  return Message{std::in_place_index<I>, std::move(kind)};
}

using KindDecoder = Message (*)(ByteReader&);

// Entry i decodes alternative i, so decode_message maps type code c to alternative c - 1.
constexpr auto kKindDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<KindDecoder, kMessageKindCount>{&decode_kind<I>...};
}
(std::make_index_sequence<kMessageKindCount>{});

}  // namespace

std::size_t body_limit(std::uint8_t type_code) {
  // Only code 8 gets the larger limit, which is 64 bytes above the largest frame data that
  // validation allows.
  return type_code == kVideoFrameTypeCode ? kMaxVideoFrameBodySize : kMaxBodySize;
}

Channel for_type_code(std::uint8_t type_code) {
  switch (type_code) {
    case 7:
    case 8:
      return Channel::Video;
    case 10:
    case 11:
    case 12:
      return Channel::Input;
    default:
      // Codes outside the video and input cases, invalid ones included, fall to Control.
      return Channel::Control;
  }
}

Channel for_message(const Message& message) { return for_type_code(type_code_of(message)); }

std::expected<std::vector<std::uint8_t>, WireError> encode_message(const Message& message) {
  if (!validate(message)) return std::unexpected(WireError::InvalidMessage);

  // The first pass through detail::fields is used only for its size, which fixes the frame's
  // length before the frame is allocated.
  ByteWriter sizer;
  std::visit([&](const auto& kind) { detail::fields(sizer, kind); }, message);
  const std::size_t body_size = sizer.size();
  const std::uint8_t type_code = type_code_of(message);
  if (body_size > body_limit(type_code)) return std::unexpected(WireError::BodyTooLarge);

  std::vector<std::uint8_t> frame(kFrameHeaderSize + body_size);
  std::uint8_t* out = frame.data();
  std::memcpy(out, kMagic.data(), kMagic.size());
  std::memcpy(out + 4, kWireVersion.data(), kWireVersion.size());
  out[6] = type_code;
  // Bytes 7..10 carry the length big-endian, so a 300-byte body gives 00 00 01 2C.
  for (int i = 0; i < 4; ++i) out[7 + i] = static_cast<std::uint8_t>(body_size >> (24 - 8 * i));

  ByteWriter writer(out + kFrameHeaderSize);
  std::visit([&](const auto& kind) { detail::fields(writer, kind); }, message);
  // A second pass that writes a different number of bytes than the first pass measured is reported
  // as EncodeFailed.
  if (writer.size() != body_size) return std::unexpected(WireError::EncodeFailed);
  return frame;
}

std::expected<FrameHeader, WireError> decode_header(std::span<const std::uint8_t> header) {
  if (header.size() < kFrameHeaderSize) return std::unexpected(WireError::Truncated);
  if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
    return std::unexpected(WireError::BadMagic);
  }
  if (header[4] != kWireVersion[0] || header[5] != kWireVersion[1]) {
    return std::unexpected(WireError::UnsupportedWireVersion);
  }
  const std::uint8_t type_code = header[6];
  if (type_code < 1 || type_code > kMessageKindCount) {
    return std::unexpected(WireError::InvalidMessageType);
  }
  const std::uint32_t body_length = (std::uint32_t{header[7]} << 24) |
                                    (std::uint32_t{header[8]} << 16) |
                                    (std::uint32_t{header[9]} << 8) | std::uint32_t{header[10]};
  // Only the header is needed here, so an oversized body is refused before any of its bytes are
  // read.
  if (body_length > body_limit(type_code)) return std::unexpected(WireError::BodyTooLarge);
  return FrameHeader{.type_code = type_code, .body_length = body_length};
}

std::expected<Message, WireError> decode_message(std::span<const std::uint8_t> frame) {
  const auto header = decode_header(frame);
  if (!header) return std::unexpected(header.error());
  // Trailing or missing bytes fail here as LengthMismatch rather than as a malformed body.
  if (frame.size() != kFrameHeaderSize + header->body_length) {
    return std::unexpected(WireError::LengthMismatch);
  }

  ByteReader reader(frame.subspan(kFrameHeaderSize), body_limit(header->type_code));
  Message message = kKindDecoders[header->type_code - 1](reader);
  // Validation runs only on a body that reader.finished() reports as consumed exactly.
  if (!reader.finished()) return std::unexpected(WireError::MalformedBody);
  if (!validate(message)) return std::unexpected(WireError::InvalidMessage);
  return message;
}

}  // namespace tw::protocol
