#include "core/transport/quic_listener.h"

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::transport {

std::shared_ptr<QuicListener> QuicListener::listen(std::shared_ptr<UdpEndpoint> endpoint,
                                                   ListenerSettings settings) {
  auto listener = std::make_shared<QuicListener>(endpoint, std::move(settings));
  endpoint->set_incoming_handler(listener);
  endpoint->start();
  return listener;
}

QuicListener::QuicListener(std::shared_ptr<UdpEndpoint> endpoint, ListenerSettings settings)
    : endpoint_(std::move(endpoint)),
      settings_(std::move(settings)),
      changed_(endpoint_->executor()) {}

void QuicListener::on_unknown_packet(std::span<const std::uint8_t> datagram,
                                     const PeerAddress& remote) {
  if (closed_) return;
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
  if (pending_.size() >= kMaxPendingAttempts) return;
  auto conn =
      QuicConnection::create_server(endpoint_, header, remote, settings_.tls, settings_.connection);
  if (!conn || (*conn)->tls_session() == nullptr) return;
  (*conn)->on_datagram(datagram, remote);
  (*conn)->after_receive();
  auto attempt = std::make_shared<Attempt>();
  attempt->conn = std::move(*conn);
  attempt->deadline = Clock::now() + settings_.handshake;
  pending_.push_back(attempt);
  if (attempt->conn->is_closed()) {
    // A first packet ngtcp2 could not process ends its connection at once.
    drop(attempt, AttemptFailure::HandshakeFailed);
    return;
  }
  asio::co_spawn(endpoint_->executor(), watch(weak_from_this(), std::move(attempt)),
                 asio::detached);
}

asio::awaitable<void> QuicListener::watch(std::weak_ptr<QuicListener> weak,
                                          std::shared_ptr<Attempt> attempt) {
  const IoStatus handshake = co_await attempt->conn->wait_handshake(attempt->deadline);
  auto self = weak.lock();
  if (!self) co_return;
  if (handshake != IoStatus::Ok) {
    self->drop(attempt, handshake == IoStatus::TimedOut ? AttemptFailure::TimedOut
                                                        : AttemptFailure::HandshakeFailed);
    co_return;
  }
  attempt->ready = true;
  attempt->expiry.emplace(self->endpoint_->executor(), attempt->deadline);
  self->changed_.notify_all();
  self.reset();
  asio::error_code ec;
  co_await attempt->expiry->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;  // taken
  self = weak.lock();
  // Nobody took it in time: a completed handshake does not buy a peer a lasting place.
  if (self) self->drop(attempt, AttemptFailure::TimedOut);
}

void QuicListener::drop(const std::shared_ptr<Attempt>& attempt, AttemptFailure failure) {
  const auto found = std::find(pending_.begin(), pending_.end(), attempt);
  if (found == pending_.end()) return;  // handed out or closed meanwhile
  pending_.erase(found);
  attempt->conn->close(settings_.failure_code);
  attempt->conn.reset();
  if (settings_.report_failures) {
    if (failures_.size() == kMaxPendingAttempts) failures_.pop_front();
    failures_.push_back(failure);
    changed_.notify_all();
  }
}

asio::awaitable<std::expected<std::shared_ptr<QuicConnection>, AttemptFailure>>
QuicListener::next() {
  const auto self = shared_from_this();
  for (;;) {
    if (closed_) co_return std::unexpected(AttemptFailure::Closed);
    const auto ready = std::find_if(pending_.begin(), pending_.end(),
                                    [](const auto& attempt) { return attempt->ready; });
    if (ready != pending_.end()) {
      const std::shared_ptr<Attempt> attempt = *ready;
      pending_.erase(ready);
      attempt->expiry->cancel();
      co_return std::move(attempt->conn);
    }
    if (!failures_.empty()) {
      const AttemptFailure failure = failures_.front();
      failures_.pop_front();
      co_return std::unexpected(failure);
    }
    if (co_await changed_.wait() == WaitResult::Cancelled) {
      co_return std::unexpected(AttemptFailure::Closed);
    }
  }
}

std::vector<AttemptFailure> QuicListener::close(std::uint64_t code) {
  if (closed_) return {};
  closed_ = true;
  std::vector<AttemptFailure> untold(failures_.begin(), failures_.end());
  for (const auto& attempt : pending_) {
    attempt->conn->close(code);
    attempt->conn.reset();
    if (attempt->expiry) attempt->expiry->cancel();
    untold.push_back(AttemptFailure::Unserved);
  }
  pending_.clear();
  failures_.clear();
  changed_.notify_all();
  return untold;
}

}  // namespace tw::transport
