// The wall-clock second that certificate validity is judged against.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw::security {

[[nodiscard]] inline std::int64_t current_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tw::security
