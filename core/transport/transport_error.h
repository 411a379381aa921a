// Failures of the QUIC endpoint, its connections and its channels.
#pragma once

#include <cstdint>

namespace tw::transport {

// The number of each case is reported to callers and is part of the contract.
enum class TransportError : std::uint8_t {
  InvalidBindAddress = 0,
  EndpointSetupFailed = 1,
  HandshakeFailed = 2,
  ConnectionLost = 3,
  TimedOut = 4,
  Io = 5,
  WrongChannel = 6,
  WrongDirection = 7,
  Wire = 8,
};

// A transport error with its detail byte: the bind check's error for
// InvalidBindAddress, the wire error for Wire, for HandshakeFailed of accept why the attempt
// was closed (an AttemptFailure; 0 for a handshake that failed), 0 otherwise.
struct TransportFailure {
  TransportError error = TransportError::Io;
  std::uint8_t detail = 0;

  friend bool operator==(const TransportFailure&, const TransportFailure&) = default;
};

}  // namespace tw::transport
