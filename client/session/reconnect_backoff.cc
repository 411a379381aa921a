#include "client/session/reconnect_backoff.h"

#include <algorithm>

namespace tw::client {

std::optional<std::chrono::milliseconds> reconnectDelay(const ReconnectBackoff& backoff,
                                                        unsigned attempt) {
  if (backoff.attempts != 0 && attempt >= backoff.attempts) return std::nullopt;
  const auto longest = std::max(backoff.longest, backoff.first);
  auto delay = backoff.first;
  // Multiplies step by step so a large attempt number cannot overflow.
  for (unsigned i = 0; i < attempt && delay < longest; ++i) {
    delay = backoff.factor <= 1 ? delay : delay * backoff.factor;
  }
  return std::min(delay, longest);
}

}  // namespace tw::client
