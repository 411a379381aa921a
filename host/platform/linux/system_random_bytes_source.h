// Fresh secrets from the kernel's random source.
#pragma once

#include "host/kit/stores/random_bytes_source.h"

namespace tw::platform::linux_ {

class SystemRandomBytesSource final : public host::RandomBytesSource {
 public:
  std::expected<void, host::KeychainStatus> fill(std::span<std::uint8_t> out) override;
};

}  // namespace tw::platform::linux_
