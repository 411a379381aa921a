/*
 * Owns one QUIC connection and its three channels. The connection is closed with the normal code
 * whenever the object is destroyed or overwritten by a move assignment.
 */
#include "core/transport/authenticated_connection.h"

#include "core/transport/close_guard.h"

namespace tw::transport {

AuthenticatedConnection::AuthenticatedConnection(std::shared_ptr<QuicConnection> conn,
                                                 std::array<MessageChannel, 3> channels)
    : conn_(std::move(conn)), channels_(std::move(channels)) {}

AuthenticatedConnection& AuthenticatedConnection::operator=(
    AuthenticatedConnection&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed before the other one is taken over, so it is never left
    // open and unowned.
    close();
    conn_ = std::move(other.conn_);
    channels_ = std::move(other.channels_);
  }
  return *this;
}

AuthenticatedConnection::~AuthenticatedConnection() { close(); }

void AuthenticatedConnection::close() {
  if (conn_) conn_->close(kCloseCodeNormal);
}

asio::awaitable<TransportFailure> AuthenticatedConnection::closed() {
  // A local copy keeps the connection alive while this coroutine is suspended, even if this object
  // is moved from or destroyed meanwhile.
  const std::shared_ptr<QuicConnection> conn = conn_;
  if (conn) co_await conn->wait_closed();
  // The result is ConnectionLost with code 0 however the connection ended, and at once when there
  // is no connection.
  co_return TransportFailure{TransportError::ConnectionLost, 0};
}

}  // namespace tw::transport
