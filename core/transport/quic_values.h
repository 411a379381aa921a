// Time stamps, durations, addresses and paths in ngtcp2's terms.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/transport/async_signal.h"
#include "core/transport/udp_endpoint.h"

namespace tw::transport {

// ngtcp2 counts nanoseconds on the same monotonic clock the timers use.
inline ngtcp2_tstamp quic_timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

inline std::vector<std::uint8_t> id_bytes(const ngtcp2_cid& id) {
  return {id.data, id.data + id.datalen};
}

inline ngtcp2_duration quic_duration(std::chrono::milliseconds value) {
  return static_cast<ngtcp2_duration>(value.count()) * NGTCP2_MILLISECONDS;
}

// A path between two addresses the caller keeps alive; ngtcp2 copies what it keeps.
inline ngtcp2_path quic_path(const PeerAddress& local, const PeerAddress& remote) {
  return {{const_cast<sockaddr*>(local.get()), local.length},
          {const_cast<sockaddr*>(remote.get()), remote.length},
          nullptr};
}

inline PeerAddress peer_address(const ngtcp2_addr& addr) {
  PeerAddress address;
  address.length = std::min<socklen_t>(addr.addrlen, sizeof address.storage);
  std::memcpy(&address.storage, addr.addr, address.length);
  return address;
}

inline bool same_address(const PeerAddress& a, const PeerAddress& b) {
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

}  // namespace tw::transport
