/*
 * Builds the ngtcp2 callback table, filling it with the library's crypto helpers and with static
 * trampolines of its own. Each trampoline recovers the QuicConnection from ngtcp2's user pointer
 * and runs the matching connection handler inside contained, so any exception becomes
 * NGTCP2_ERR_CALLBACK_FAILURE instead of unwinding through C. The handlers create and update
 * stream records, wake waiters through state_changed_ and window_opened_, and issue or retire
 * connection IDs together with the endpoint. They act directly on connection state, so they run
 * only from within ngtcp2 calls on that connection.
 */
#include "core/transport/quic_callbacks.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>

#include "core/transport/fault_hook.h"
#include "core/transport/quic_stream.h"
#include "core/transport/quic_values.h"

namespace tw::transport {
namespace {

// ngtcp2 calls the callbacks from C, through which nothing may unwind: a fault becomes the
// library's failure value, which closes the connection.
template <class Body>
int contained(Body&& body) noexcept {
  try {
    // The test hook runs inside the try, so a fault it throws is contained exactly like a real
    // one.
    testing::run_fault_hook(testing::FaultSite::NgtcpCallback);
    return body();
  } catch (...) {
    // Any exception type maps to the single library failure value, which makes ngtcp2 fail the
    // connection.
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
}

// The cast is unchecked; the user pointer given to ngtcp2 must be this QuicConnection.
QuicConnection& connection(void* user) { return *static_cast<QuicConnection*>(user); }

}  // namespace

ngtcp2_callbacks QuicConnection::Callbacks::make(ConnectionSide side) {
  ngtcp2_callbacks callbacks{};
  // The server receives the client's Initial packet, while the client sends it and also handles
  // Retry; the remaining entries are shared by both sides.
  if (side == ConnectionSide::Server) {
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    callbacks.handshake_completed = &handshake_completed;
  } else {
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    // A client counts the connection as up only when the host confirms it: its
    // own TLS handshake ends before the host has judged its certificate.
    callbacks.handshake_confirmed = &handshake_completed;
  }
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.recv_stream_data = &recv_stream_data;
  callbacks.stream_open = &stream_open;
  callbacks.acked_stream_data_offset = &acked_stream_data;
  callbacks.stream_close = &stream_close;
  callbacks.stream_reset = &stream_reset;
  callbacks.stream_stop_sending = &stop_sending;
  callbacks.extend_max_local_streams_bidi = &extend_streams;
  callbacks.get_new_connection_id = &new_connection_id;
  callbacks.remove_connection_id = &remove_connection_id;
  callbacks.rand = &rand;
  return callbacks;
}

ngtcp2_conn* QuicConnection::Callbacks::conn_from_ref(ngtcp2_crypto_conn_ref* ref) noexcept {
  // The ngtcp2 crypto helpers reach the ngtcp2_conn through the ref, whose user_data holds the
  // owning QuicConnection.
  return connection(ref->user_data).conn_.get();
}

// The same handler serves both sides: the server's handshake completion and the client's
// confirmation.
int QuicConnection::Callbacks::handshake_completed(ngtcp2_conn*, void* user) noexcept {
  return contained([&] {
    connection(user).handshake_finished();
    return 0;
  });
}

int QuicConnection::Callbacks::recv_stream_data(ngtcp2_conn*, std::uint32_t flags,
                                                std::int64_t stream_id, std::uint64_t,
                                                const std::uint8_t* data, std::size_t length,
                                                void* user, void*) noexcept {
  return contained([&] {
    // A set FIN flag tells the stream that these bytes are its last.
    const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    // More than the window allows means the peer broke flow control.
    return connection(user).stream_data(stream_id, {data, length}, fin)
               ? 0
               : NGTCP2_ERR_CALLBACK_FAILURE;
  });
}

int QuicConnection::Callbacks::stream_open(ngtcp2_conn*, std::int64_t stream_id,
                                           void* user) noexcept {
  return contained([&] {
    connection(user).peer_opened(stream_id);
    return 0;
  });
}

int QuicConnection::Callbacks::acked_stream_data(ngtcp2_conn*, std::int64_t stream_id,
                                                 std::uint64_t offset, std::uint64_t length,
                                                 void* user, void*) noexcept {
  return contained([&] {
    connection(user).stream_acked(stream_id, offset, length);
    return 0;
  });
}

int QuicConnection::Callbacks::stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t stream_id,
                                            std::uint64_t, void* user, void*) noexcept {
  return contained([&] {
    connection(user).stream_closed(stream_id);
    return 0;
  });
}

int QuicConnection::Callbacks::stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t,
                                            std::uint64_t, void* user, void*) noexcept {
  return contained([&] {
    connection(user).stream_reset(stream_id);
    return 0;
  });
}

int QuicConnection::Callbacks::stop_sending(ngtcp2_conn*, std::int64_t stream_id,
                                            std::uint64_t app_error_code, void* user,
                                            void*) noexcept {
  return contained([&] {
    connection(user).stop_sending(stream_id, app_error_code);
    return 0;
  });
}

int QuicConnection::Callbacks::extend_streams(ngtcp2_conn*, std::uint64_t, void* user) noexcept {
  return contained([&] {
    connection(user).streams_extended();
    return 0;
  });
}

int QuicConnection::Callbacks::new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                                 std::size_t length, void* user) noexcept {
  // issue_id's own result is passed through, so a failure there reaches ngtcp2 as the callback's
  // failure.
  return contained([&] { return connection(user).issue_id(*cid, token, length); });
}

int QuicConnection::Callbacks::remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid,
                                                    void* user) noexcept {
  return contained([&] {
    connection(user).retire_id(*cid);
    return 0;
  });
}

void QuicConnection::Callbacks::rand(std::uint8_t* dest, std::size_t length,
                                     const ngtcp2_rand_ctx*) noexcept {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

// ---- The connection's handlers of these events -------------------------------------

void QuicConnection::handshake_finished() {
  // Waiters woken here must recheck handshake_done_ themselves.
  handshake_done_ = true;
  state_changed_.notify_all();
}

bool QuicConnection::stream_data(std::int64_t stream_id, std::span<const std::uint8_t> bytes,
                                 bool fin) {
  QuicStream* stream = find_stream(stream_id);
  // Data for a stream with no record yet creates one. A false result from on_received makes the
  // callback fail.
  if (stream == nullptr) stream = &add_stream(stream_id);
  return stream->on_received(bytes, fin);
}

void QuicConnection::peer_opened(std::int64_t stream_id) {
  // A record may already exist if data arrived first, but the id is still queued in peer_opened_
  // for the side that accepts streams.
  if (find_stream(stream_id) == nullptr) add_stream(stream_id);
  peer_opened_.push_back(stream_id);
  state_changed_.notify_all();
}

void QuicConnection::stream_acked(std::int64_t stream_id, std::uint64_t offset,
                                  std::uint64_t length) {
  QuicStream* stream = find_stream(stream_id);
  // An acknowledgement for a stream that is no longer tracked is ignored and leaves unacked_bytes_
  // unchanged.
  if (stream == nullptr) return;
  stream->on_acked(offset, length);
  // The subtraction is clamped so the counter cannot wrap: with 100 unacked bytes and an ack of
  // 150, it drops to 0.
  unacked_bytes_ -= std::min(unacked_bytes_, length);
  // Writers waiting for send room are woken so they can recheck the window.
  window_opened_.notify_all();
}

void QuicConnection::stream_closed(std::int64_t stream_id) {
  if (QuicStream* stream = find_stream(stream_id)) stream->on_closed();
}

void QuicConnection::stream_reset(std::int64_t stream_id) {
  if (QuicStream* stream = find_stream(stream_id)) stream->on_reset();
}

void QuicConnection::stop_sending(std::int64_t stream_id, std::uint64_t app_error_code) {
  QuicStream* stream = find_stream(stream_id);
  if (stream == nullptr) return;
  // The library's write side is shut down with the peer's error code before the local stream
  // record is marked closed for writing.
  ngtcp2_conn_shutdown_stream_write(conn_.get(), stream_id, app_error_code);
  stream->close_write();
}

void QuicConnection::streams_extended() { state_changed_.notify_all(); }

int QuicConnection::issue_id(ngtcp2_cid& cid, std::uint8_t* token, std::size_t length) {
  // ngtcp2 chooses the id length, and the id is filled with that many random bytes.
  cid.datalen = length;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, length) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  // The stateless reset token is derived from reset_secret_ and the new id, so it can be
  // recomputed for the same id.
  if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(),
                                                   reset_secret_.size(), &cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // The id is registered only after both steps succeed, so a failed issue leaves nothing
  // registered.
  register_id(cid);
  return 0;
}

void QuicConnection::retire_id(const ngtcp2_cid& cid) {
  const auto bytes = id_bytes(cid);
  // The retired id leaves both the endpoint's table and issued_ids_.
  endpoint_->remove_connection_id(bytes);
  std::erase(issued_ids_, bytes);
}

}  // namespace tw::transport
