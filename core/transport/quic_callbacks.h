// The ngtcp2 callbacks of a QuicConnection. Each turns one event into a handler of the
// connection; none lets an exception unwind through ngtcp2's C frames.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>

#include "core/transport/quic_connection.h"

namespace tw::transport {

struct QuicConnection::Callbacks {
  // The callbacks of a connection on `side`; their user pointer is the QuicConnection.
  static ngtcp2_callbacks make(ConnectionSide side);
  // The crypto helper's way from a TLS session back to the connection.
  static ngtcp2_conn* conn_from_ref(ngtcp2_crypto_conn_ref* ref) noexcept;

  static int handshake_completed(ngtcp2_conn*, void* user) noexcept;
  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                              std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                              void* user, void* stream_user) noexcept;
  static int stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user) noexcept;
  static int acked_stream_data(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                               std::uint64_t length, void* user, void* stream_user) noexcept;
  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                          std::uint64_t app_error_code, void* user, void* stream_user) noexcept;
  static int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t final_size,
                          std::uint64_t app_error_code, void* user, void* stream_user) noexcept;
  static int stop_sending(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t app_error_code,
                          void* user, void* stream_user) noexcept;
  static int extend_streams(ngtcp2_conn*, std::uint64_t max_streams, void* user) noexcept;
  static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                               std::size_t length, void* user) noexcept;
  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) noexcept;
  static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx* ctx) noexcept;
};

}  // namespace tw::transport
