// Copying a variable-length result into a caller's buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tw::support {

enum class CopyOutcome : std::uint8_t { Copied, TooSmall };

// Writes the result's full length to *out_len first; copies only if it fits, so a
// caller can probe with capacity 0 and retry with a buffer of the reported length.
inline CopyOutcome copy_out(std::span<const std::uint8_t> result, std::uint8_t* buffer,
                            std::size_t capacity, std::uint64_t* out_len) {
  *out_len = result.size();
  if (capacity < result.size()) return CopyOutcome::TooSmall;
  if (!result.empty()) std::copy(result.begin(), result.end(), buffer);
  return CopyOutcome::Copied;
}

}  // namespace tw::support
