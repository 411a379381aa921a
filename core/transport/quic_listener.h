// The server side of a QUIC endpoint: turns first packets into connection attempts, runs their
// handshakes side by side and hands out the ones that completed.
//
// Runtime thread only: the listener belongs to the single thread that drives its endpoint.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "core/transport/async_signal.h"
#include "core/transport/quic_connection.h"
#include "core/transport/udp_endpoint.h"

namespace tw::transport {

// Connection attempts held at once. Once they are all taken, a first packet without a token
// is answered with a Retry: the client must come back with a token bound to its address,
// which a spoofed source never receives, and a proven attempt takes the place of an unproven
// one. A proven attempt also replaces a pending attempt from the same address.
inline constexpr std::size_t kMaxPendingAttempts = 4;
// How long a Retry token is good for: a client answers a Retry at once.
inline constexpr std::chrono::milliseconds kRetryTokenLifetime{3'000};

struct ListenerSettings {
  TlsSessionSetup tls;
  ConnectionOptions connection;
  // From an attempt's first packet: its handshake must complete within this time, and a
  // completed attempt nobody takes by then is closed as well.
  std::chrono::milliseconds handshake{5'000};
  // The application close code of an attempt that failed or expired.
  std::uint64_t failure_code = 1;
  // Whether next() reports failed attempts (see there).
  bool report_failures = false;
};

enum class AttemptFailure : std::uint8_t {
  HandshakeFailed,  // refused or closed during its handshake
  TimedOut,         // its handshake did not complete in time, or nobody took it in time
  Closed,           // the listener was closed, or the waiting coroutine cancelled
  Unserved,         // closed while waiting, because the listener was closed
  Replaced,         // a newer, address-proven attempt came from the same address
  Displaced,        // an unproven attempt whose place an address-proven one took
};

class QuicListener : public IncomingPacketHandler,
                     public std::enable_shared_from_this<QuicListener> {
 public:
  // Becomes `endpoint`'s handler for unknown packets and starts its receive loop.
  [[nodiscard]] static std::shared_ptr<QuicListener> listen(std::shared_ptr<UdpEndpoint> endpoint,
                                                            ListenerSettings settings);
  QuicListener(std::shared_ptr<UdpEndpoint> endpoint, ListenerSettings settings);

  // The next attempt whose handshake has completed, oldest first. Attempts that fail are closed
  // and freed as they fail and no longer count against the limit; with `report_failures` set
  // they are reported here after every completed attempt, at most kMaxPendingAttempts of them
  // (the oldest are forgotten first).
  asio::awaitable<std::expected<std::shared_ptr<QuicConnection>, AttemptFailure>> next();

  // Closes every attempt not handed out yet with `code`, stops taking new ones and ends every
  // waiting next() with Closed. First packets that arrive from then on get no answer at all, so
  // their clients send them again to whichever endpoint listens next. Returns the closes nobody
  // has been told of: the failures next() has not reported yet, then one Unserved per attempt
  // closed here. Idempotent (a second call returns nothing).
  std::vector<AttemptFailure> close(std::uint64_t code);
  [[nodiscard]] bool closed() const { return closed_; }

  [[nodiscard]] const std::shared_ptr<UdpEndpoint>& endpoint() const { return endpoint_; }
  [[nodiscard]] std::size_t pending_count() const { return pending_.size(); }

  void on_unknown_packet(std::span<const std::uint8_t> datagram,
                         const PeerAddress& remote) override;

 private:
  struct Attempt {
    std::shared_ptr<QuicConnection> conn;
    PeerAddress source;
    Clock::time_point deadline;
    bool proven = false;  // came with our Retry token, or completed its handshake
    bool ready = false;
    std::optional<asio::steady_timer> expiry;  // set once ready; cancelled when taken
  };

  static asio::awaitable<void> watch(std::weak_ptr<QuicListener> weak,
                                     std::shared_ptr<Attempt> attempt);
  // Takes its own reference: the caller's may be the pending list's entry that this erases.
  void drop(std::shared_ptr<Attempt> attempt, AttemptFailure failure);
  // Makes room for an attempt from `source` whose address is proven: replaces that address's
  // pending attempts, then, if all places are still taken, closes the oldest unproven attempt
  // still in its handshake. False if no place could be made.
  bool make_room_for_proven(const PeerAddress& source);
  void send_retry(const ngtcp2_pkt_hd& header, const PeerAddress& remote);
  // The client's first destination id from a Retry token we issued to `remote`, if it holds.
  [[nodiscard]] std::optional<ngtcp2_cid> verified_retry_token(const ngtcp2_pkt_hd& header,
                                                               const PeerAddress& remote) const;

  std::shared_ptr<UdpEndpoint> endpoint_;
  ListenerSettings settings_;
  std::array<std::uint8_t, 32> retry_secret_{};  // drawn per listener
  std::list<std::shared_ptr<Attempt>> pending_;
  std::deque<AttemptFailure> failures_;
  bool closed_ = false;
  AsyncSignal changed_;
};

}  // namespace tw::transport
