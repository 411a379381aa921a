/*
 * Accepts QUIC connection attempts arriving on a UDP endpoint, limits how many are held at once,
 * and queues the ones whose handshake completed for next(). on_unknown_packet turns a first packet
 * into a server connection and an Attempt in pending_. It then spawns watch, which waits for the
 * handshake, marks the attempt ready, signals changed_ and starts an expiry timer. drop removes an
 * attempt from pending_, closes it and queues its failure. next() hands out ready attempts oldest
 * first, then queued failures, and otherwise waits on changed_. When places run short, Retry
 * tokens bound to the client's address decide which attempts may take a place.
 */
#include "core/transport/quic_listener.h"

#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>

#include "core/transport/quic_values.h"

namespace tw::transport {

std::shared_ptr<QuicListener> QuicListener::listen(std::shared_ptr<UdpEndpoint> endpoint,
                                                   ListenerSettings settings) {
  auto listener = std::make_shared<QuicListener>(endpoint, std::move(settings));
  endpoint->set_incoming_handler(listener);
  // The handler is installed before the receive loop starts, so the first datagram already has a
  // listener to reach.
  endpoint->start();
  return listener;
}

namespace {

// Whether two peers share one IP address (the port may differ: a restarted client has a new one).
bool same_host(const PeerAddress& a, const PeerAddress& b) {
  // Different families, or any family other than IPv4 and IPv6, never count as the same host.
  if (a.storage.ss_family != b.storage.ss_family) return false;
  if (a.storage.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a.storage).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b.storage).sin_addr.s_addr;
  }
  if (a.storage.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a.storage).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b.storage).sin6_addr,
                       sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace

QuicListener::QuicListener(std::shared_ptr<UdpEndpoint> endpoint, ListenerSettings settings)
    : endpoint_(std::move(endpoint)),
      settings_(std::move(settings)),
      changed_(endpoint_->executor()) {
  // Each listener draws its own secret, so a Retry token from one listener never verifies at
  // another, including the next listener on the same address.
  gnutls_rnd(GNUTLS_RND_KEY, retry_secret_.data(), retry_secret_.size());
}

void QuicListener::on_unknown_packet(std::span<const std::uint8_t> datagram,
                                     const PeerAddress& remote) {
  // After close, first packets are dropped without a reply, so their clients retransmit to
  // whichever endpoint listens next.
  if (closed_) return;
  ngtcp2_pkt_hd header{};
  // Datagrams ngtcp2 cannot accept as a connection's first packet are dropped silently.
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
  std::optional<ngtcp2_cid> original_dcid;
  if (header.token.len != 0) {
    // Only tokens of our own Retry are issued; anything else (forged, expired, for another
    // address) is dropped, and the client starts over once its handshake times out.
    original_dcid = verified_retry_token(header, remote);
    if (!original_dcid) return;
  }
  const bool proven = original_dcid.has_value();
  if (proven) {
    // With no place to be made, the packet is dropped without a Retry, since this client has
    // already proven its address.
    if (!make_room_for_proven(remote)) return;
  } else if (pending_.size() >= kMaxPendingAttempts) {
    // Places are short: an attempt whose source address is not proven gets none.
    send_retry(header, remote);
    return;
  }
  auto conn =
      QuicConnection::create_server(endpoint_, header, remote, settings_.tls, settings_.connection,
                                    proven ? &*original_dcid : nullptr);
  // If the connection cannot be created or has no TLS session, the packet is dropped and nothing
  // is added to pending_.
  if (!conn || (*conn)->tls_session() == nullptr) return;
  (*conn)->on_datagram(datagram, remote);
  (*conn)->after_receive();
  auto attempt = std::make_shared<Attempt>();
  attempt->conn = std::move(*conn);
  attempt->source = remote;
  attempt->proven = proven;
  // The deadline starts at the first packet and covers both the handshake and the wait to be
  // taken. With a 5 s handshake setting and a handshake finished after 1 s, the attempt stays
  // available for 4 more seconds.
  attempt->deadline = Clock::now() + settings_.handshake;
  // The attempt joins pending_ before the closed check, so that drop can find it and report the
  // failure.
  pending_.push_back(attempt);
  if (attempt->conn->is_closed()) {
    // A first packet ngtcp2 could not process ends its connection at once.
    drop(attempt, AttemptFailure::HandshakeFailed);
    return;
  }
  // watch holds only a weak pointer, so a handshake in progress does not keep the listener alive.
  asio::co_spawn(endpoint_->executor(), watch(weak_from_this(), std::move(attempt)),
                 asio::detached);
}

asio::awaitable<void> QuicListener::watch(std::weak_ptr<QuicListener> weak,
                                          std::shared_ptr<Attempt> attempt) {
  const IoStatus handshake = co_await attempt->conn->wait_handshake(attempt->deadline);
  // If the listener was destroyed during the handshake, the attempt is left without reporting.
  auto self = weak.lock();
  if (!self) co_return;
  if (handshake != IoStatus::Ok) {
    self->drop(attempt, handshake == IoStatus::TimedOut ? AttemptFailure::TimedOut
                                                        : AttemptFailure::HandshakeFailed);
    co_return;
  }
  attempt->ready = true;
  attempt->proven = true;  // a completed handshake proves the address
  // The timer fires at the same deadline that bounded the handshake.
  attempt->expiry.emplace(self->endpoint_->executor(), attempt->deadline);
  self->changed_.notify_all();
  // No strong reference is held while waiting to be taken.
  self.reset();
  asio::error_code ec;
  co_await attempt->expiry->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // An error means next() or close() cancelled the timer.
  if (ec) co_return;  // taken
  self = weak.lock();
  // Nobody took it in time: a completed handshake does not buy a peer a lasting place.
  if (self) self->drop(attempt, AttemptFailure::TimedOut);
}

void QuicListener::drop(std::shared_ptr<Attempt> attempt, AttemptFailure failure) {
  // Callers may race with next() or close(), which already removed the attempt from pending_.
  const auto found = std::find(pending_.begin(), pending_.end(), attempt);
  if (found == pending_.end()) return;  // handed out or closed meanwhile
  pending_.erase(found);
  attempt->conn->close(settings_.failure_code);
  attempt->conn.reset();
  if (settings_.report_failures) {
    // The queue keeps at most kMaxPendingAttempts failures. With four already queued, a fifth
    // failure pushes out the oldest.
    if (failures_.size() == kMaxPendingAttempts) failures_.pop_front();
    failures_.push_back(failure);
    // waiters are woken only for a failure next() will report.
    changed_.notify_all();
  }
}

bool QuicListener::make_room_for_proven(const PeerAddress& source) {
  std::vector<std::shared_ptr<Attempt>> replaced;
  // Matches are collected first, because drop erases from pending_ and would invalidate this
  // loop's iterator.
  for (const auto& attempt : pending_) {
    if (same_host(attempt->source, source)) replaced.push_back(attempt);
  }
  for (const auto& attempt : replaced) drop(attempt, AttemptFailure::Replaced);
  // For example, with four pending attempts, one of them from the same host, the replacement
  // leaves three and a place is free. If none of them came from that host, one unproven attempt
  // must give way.
  if (pending_.size() < kMaxPendingAttempts) return true;
  // pending_ is in arrival order, so the first match is the oldest unproven attempt still in its
  // handshake.
  const auto unproven = std::find_if(pending_.begin(), pending_.end(), [](const auto& attempt) {
    return !attempt->proven && !attempt->ready;
  });
  // Attempts that are proven or ready are never displaced, so the new one is refused.
  if (unproven == pending_.end()) return false;
  drop(*unproven, AttemptFailure::Displaced);
  return true;
}

void QuicListener::send_retry(const ngtcp2_pkt_hd& header, const PeerAddress& remote) {
  ngtcp2_cid retry_scid{};
  retry_scid.datalen = kConnectionIdLength;
  // The Retry gives the client a fresh random source id. The token binds that id to the client's
  // address, the packet's version and destination id, and the current time.
  gnutls_rnd(GNUTLS_RND_NONCE, retry_scid.data, retry_scid.datalen);
  std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
  const ngtcp2_ssize token_length = ngtcp2_crypto_generate_retry_token(
      token.data(), retry_secret_.data(), retry_secret_.size(), header.version,
      reinterpret_cast<const ngtcp2_sockaddr*>(remote.get()), remote.length, &retry_scid,
      &header.dcid, quic_timestamp());
  // If the token or the packet cannot be written, no Retry is sent and the client's own timeout
  // starts it over.
  if (token_length < 0) return;
  std::array<std::uint8_t, 256> packet{};
  const ngtcp2_ssize written = ngtcp2_crypto_write_retry(
      packet.data(), packet.size(), header.version, &header.scid, &retry_scid, &header.dcid,
      token.data(), static_cast<std::size_t>(token_length));
  if (written < 0) return;
  // Smaller than the client's padded Initial: a Retry amplifies nothing.
  const auto size = static_cast<std::size_t>(written);
  (void)endpoint_->send(remote, {packet.data(), size}, size);
}

std::optional<ngtcp2_cid> QuicListener::verified_retry_token(const ngtcp2_pkt_hd& header,
                                                             const PeerAddress& remote) const {
  // The caller ensures the token is not empty, so its first byte can be read. Tokens of any other
  // kind are refused before verification.
  if (header.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) return std::nullopt;
  ngtcp2_cid original{};
  // Verification fails for a token made with another secret, bound to another address or
  // destination id, or older than kRetryTokenLifetime. On success it yields the client's first
  // destination id.
  if (ngtcp2_crypto_verify_retry_token(&original, header.token.base, header.token.len,
                                       retry_secret_.data(), retry_secret_.size(), header.version,
                                       reinterpret_cast<const ngtcp2_sockaddr*>(remote.get()),
                                       remote.length, &header.dcid,
                                       quic_duration(kRetryTokenLifetime), quic_timestamp()) != 0) {
    return std::nullopt;
  }
  return original;
}

asio::awaitable<std::expected<std::shared_ptr<QuicConnection>, AttemptFailure>>
QuicListener::next() {
  // The strong reference keeps the listener alive while this coroutine is suspended in the wait
  // below.
  const auto self = shared_from_this();
  for (;;) {
    if (closed_) co_return std::unexpected(AttemptFailure::Closed);
    const auto ready = std::find_if(pending_.begin(), pending_.end(),
                                    [](const auto& attempt) { return attempt->ready; });
    if (ready != pending_.end()) {
      const std::shared_ptr<Attempt> attempt = *ready;
      pending_.erase(ready);
      // Cancelling the timer ends that attempt's watch without dropping it.
      attempt->expiry->cancel();
      co_return std::move(attempt->conn);
    }
    if (!failures_.empty()) {
      const AttemptFailure failure = failures_.front();
      failures_.pop_front();
      co_return std::unexpected(failure);
    }
    // After any wake-up, whether from a ready attempt, a failure or close, the loop checks
    // everything again in the same order.
    if (co_await changed_.wait() == WaitResult::Cancelled) {
      co_return std::unexpected(AttemptFailure::Closed);
    }
  }
}

std::vector<AttemptFailure> QuicListener::close(std::uint64_t code) {
  if (closed_) return {};
  closed_ = true;
  // Failures not yet reported come first, then one Unserved per pending attempt. One queued
  // failure and two pending attempts give {failure, Unserved, Unserved}.
  std::vector<AttemptFailure> untold(failures_.begin(), failures_.end());
  for (const auto& attempt : pending_) {
    attempt->conn->close(code);
    attempt->conn.reset();
    // Cancelling expiry ends the watch of each ready attempt; the handshake watches find pending_
    // empty, so their drop reports nothing.
    if (attempt->expiry) attempt->expiry->cancel();
    untold.push_back(AttemptFailure::Unserved);
  }
  pending_.clear();
  failures_.clear();
  // Waiting next() calls wake, see closed_ and return Closed.
  changed_.notify_all();
  return untold;
}

}  // namespace tw::transport
