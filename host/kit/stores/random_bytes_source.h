// Where fresh secrets come from: the system's random source, or a fixed one in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "host/kit/stores/trust_store_data_backend.h"

namespace tw::host {

class RandomBytesSource {
 public:
  virtual ~RandomBytesSource() = default;
  // Fills all of `out` or fails with randomFailure.
  [[nodiscard]] virtual std::expected<void, KeychainStatus> fill(std::span<std::uint8_t> out) = 0;
};

}  // namespace tw::host
