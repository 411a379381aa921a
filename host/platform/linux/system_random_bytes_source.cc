/*
 * Fills the span from getrandom, looping because one call may return fewer bytes than asked. An
 * EINTR is retried and any other error fails with randomFailure. An empty span succeeds at once.
 */
#include "host/platform/linux/system_random_bytes_source.h"

#include <sys/random.h>

#include <cerrno>

namespace tw::platform::linux_ {

std::expected<void, host::KeychainStatus> SystemRandomBytesSource::fill(
    std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(host::KeychainStatus::randomFailure);
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tw::platform::linux_
