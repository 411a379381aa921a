// The live connection of one authenticated client and its three channels.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <memory>

#include "core/protocol/wire.h"
#include "core/transport/message_channel.h"
#include "core/transport/quic_connection.h"
#include "core/transport/transport_error.h"

namespace tw::transport {

class AuthenticatedConnection {
 public:
  // `channels` in the order Control, Video, Input.
  AuthenticatedConnection(std::shared_ptr<QuicConnection> conn,
                          std::array<MessageChannel, 3> channels);
  AuthenticatedConnection(AuthenticatedConnection&&) noexcept = default;
  AuthenticatedConnection& operator=(AuthenticatedConnection&& other) noexcept;
  AuthenticatedConnection(const AuthenticatedConnection&) = delete;
  AuthenticatedConnection& operator=(const AuthenticatedConnection&) = delete;
  // Dropping the connection closes it with code 0.
  ~AuthenticatedConnection();

  // Closes with code 0; every send and receive on its channels then fails with ConnectionLost.
  void close();
  // Completes, with ConnectionLost, once the connection has closed for any reason.
  asio::awaitable<TransportFailure> closed();

  [[nodiscard]] MessageChannel& channel(protocol::Channel kind) {
    return channels_[static_cast<std::size_t>(kind)];
  }
  [[nodiscard]] MessageChannel& control() { return channel(protocol::Channel::Control); }
  [[nodiscard]] MessageChannel& video() { return channel(protocol::Channel::Video); }
  [[nodiscard]] MessageChannel& input() { return channel(protocol::Channel::Input); }

  // The QUIC connection underneath, for the transport's own tools (raw-stream benchmarks).
  [[nodiscard]] const std::shared_ptr<QuicConnection>& quic() const { return conn_; }

 private:
  std::shared_ptr<QuicConnection> conn_;
  std::array<MessageChannel, 3> channels_;
};

}  // namespace tw::transport
