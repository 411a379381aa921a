// Length-prefixed frames on the pairing stream: a 4-byte big-endian length, then the payload.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>

#include "core/protocol/message.h"
#include "core/transport/quic_connection.h"

namespace tw::pairing {

enum class FrameError : std::uint8_t {
  InvalidLength = 0,  // zero, above the reader's maximum, or beyond 32 bits
  Transport = 1,      // the stream or connection ended or failed before the frame was complete
  TimedOut = 2,
};

struct FrameStream {
  transport::QuicConnection& conn;
  std::int64_t stream_id;
  std::optional<transport::Clock::time_point> deadline;
};

// A length of 0 or above `maximum` is refused before any payload byte is read.
asio::awaitable<std::expected<protocol::Bytes, FrameError>> read_frame(FrameStream stream,
                                                                       std::uint32_t maximum);
asio::awaitable<std::expected<void, FrameError>> write_frame(FrameStream stream,
                                                             protocol::Bytes payload);

}  // namespace tw::pairing
