/*
 * Frames pairing messages on one QUIC stream. read_frame reads a 4-byte big-endian length, checks
 * it, then reads exactly that many payload bytes. write_frame sends the prefix and payload as one
 * buffer. Both use the stream's single deadline for the whole frame. An IoStatus of TimedOut
 * becomes FrameError::TimedOut, and every other non-Ok status becomes Transport.
 */
#include "core/pairing/pairing_frames.h"

#include <array>
#include <limits>

namespace tw::pairing {
namespace {

FrameError from_io(transport::IoStatus status) {
  return status == transport::IoStatus::TimedOut ? FrameError::TimedOut : FrameError::Transport;
}

}  // namespace

asio::awaitable<std::expected<protocol::Bytes, FrameError>> read_frame(FrameStream stream,
                                                                       std::uint32_t maximum) {
  std::array<std::uint8_t, 4> prefix{};
  const transport::IoStatus header =
      co_await stream.conn.read_exact(stream.stream_id, prefix, stream.deadline);
  if (header != transport::IoStatus::Ok) co_return std::unexpected(from_io(header));
  // Bytes 00 00 01 00 give 256.
  const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  // A length is checked before the buffer is allocated, so a large announced length never
  // allocates. A zero length is refused too.
  if (length == 0 || length > maximum) co_return std::unexpected(FrameError::InvalidLength);
  protocol::Bytes payload(length);
  const transport::IoStatus body =
      co_await stream.conn.read_exact(stream.stream_id, payload, stream.deadline);
  if (body != transport::IoStatus::Ok) co_return std::unexpected(from_io(body));
  co_return payload;
}

asio::awaitable<std::expected<void, FrameError>> write_frame(FrameStream stream,
                                                             protocol::Bytes payload) {
  // The length must fit the 4-byte prefix.
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    co_return std::unexpected(FrameError::InvalidLength);
  }
  const auto length = static_cast<std::uint32_t>(payload.size());
  protocol::Bytes frame;
  // Prefix and payload go out in one write, so the length is never sent without its payload.
  frame.reserve(4 + payload.size());
  frame.push_back(static_cast<std::uint8_t>(length >> 24));
  frame.push_back(static_cast<std::uint8_t>(length >> 16));
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.insert(frame.end(), payload.begin(), payload.end());
  const transport::IoStatus written =
      co_await stream.conn.write(stream.stream_id, std::move(frame), stream.deadline);
  if (written != transport::IoStatus::Ok) co_return std::unexpected(from_io(written));
  co_return std::expected<void, FrameError>{};
}

}  // namespace tw::pairing
