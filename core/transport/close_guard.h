// Closes a connection with code 1 unless the operation that armed it finished.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/transport/quic_connection.h"

namespace tw::transport {

// Application close code for a connection whose operation failed half-way.
inline constexpr std::uint64_t kCloseCodeFailure = 1;
// Application close code for a connection its owner closed or dropped.
inline constexpr std::uint64_t kCloseCodeNormal = 0;

// A frame left half written or half read makes its stream unusable, so the
// whole connection goes — also when the awaiting caller abandons the operation
// and its coroutine frame is destroyed.
class CloseGuard {
 public:
  explicit CloseGuard(std::shared_ptr<QuicConnection> conn) : conn_(std::move(conn)) {}
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;
  ~CloseGuard() {
    if (conn_) conn_->close(kCloseCodeFailure);
  }
  void disarm() { conn_.reset(); }

 private:
  std::shared_ptr<QuicConnection> conn_;
};

}  // namespace tw::transport
