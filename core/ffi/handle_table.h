// The map from handles to entries that every family's registry keeps under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <unordered_map>
#include <utility>

#include "core/support/faultable_mutex.h"

namespace tw::ffi {

namespace testing {
struct RegistryPeer;
}  // namespace testing

enum class RegistryError : std::uint8_t {
  InvalidHandle,    // 0, not registered, or destroyed
  InternalFailure,  // a lock is unusable, or the handle space is exhausted
  Full,             // the registry holds its maximum number of entries
};

// Values are copied out of the table (they are shared pointers or hold them), so the lock
// is held only for the lookup, the insert or the removal, never while a caller works on
// what it found. Handle 0 is never valid.
template <class Value>
class HandleTable {
 public:
  // Registers `value` under the handle `draw(entry_count)` returns. `draw` runs under the
  // lock, so a refusal it decides on the count takes no handle from the family's counter.
  template <class Draw>
  [[nodiscard]] std::expected<std::uint64_t, RegistryError> insert(Value value, Draw&& draw) {
    auto guard = mutex_.lock();
    if (!guard) return std::unexpected(RegistryError::InternalFailure);
    std::expected<std::uint64_t, RegistryError> handle = draw(entries_.size());
    if (handle) entries_.emplace(*handle, std::move(value));
    return handle;
  }

  [[nodiscard]] std::expected<Value, RegistryError> find(std::uint64_t handle) {
    auto guard = mutex_.lock();
    if (!guard) return std::unexpected(RegistryError::InternalFailure);
    const auto it = entries_.find(handle);
    if (handle == 0 || it == entries_.end()) return std::unexpected(RegistryError::InvalidHandle);
    return it->second;
  }

  [[nodiscard]] std::expected<Value, RegistryError> remove(std::uint64_t handle) {
    auto guard = mutex_.lock();
    if (!guard) return std::unexpected(RegistryError::InternalFailure);
    const auto it = entries_.find(handle);
    if (handle == 0 || it == entries_.end()) return std::unexpected(RegistryError::InvalidHandle);
    Value removed = std::move(it->second);
    entries_.erase(it);
    return removed;
  }

 private:
  friend struct testing::RegistryPeer;

  support::FaultableMutex mutex_;
  std::unordered_map<std::uint64_t, Value> entries_;
};

}  // namespace tw::ffi
