// The process-wide map from handles to objects of one exported family.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/support/faultable_mutex.h"

namespace tw::ffi {

using support::FaultableMutex;

enum class RegistryError : std::uint8_t {
  InvalidHandle,    // 0, not registered, or destroyed
  InternalFailure,  // a lock is unusable, or the handle space is exhausted
  Full,             // the registry holds its maximum number of entries
};

// Entries are shared: a call that found one keeps it alive after the registry lock is
// released, so calls on different handles only meet in the short lookup, and a destroy
// that runs in between is seen through the destroyed flag once the entry is locked.
template <class T>
class HandleRegistry {
 public:
  struct Entry {
    template <class... Args>
    explicit Entry(Args&&... args) : object(std::forward<Args>(args)...) {}
    FaultableMutex mutex;
    std::atomic<bool> destroyed{false};
    T object;
  };

  struct Options {
    std::optional<std::size_t> max_entries;
    // The core runtime family also refuses a counter that reads 0.
    bool refuse_zero_counter = false;
    std::uint64_t first_handle = 1;
  };

  explicit HandleRegistry(Options options)
      : options_(options), next_handle_(options.first_handle) {}

  // Registers the object under a fresh handle. The object is built by the caller
  // before the registry is locked, so nothing slow runs under the registry lock.
  [[nodiscard]] std::expected<std::uint64_t, RegistryError> insert(std::shared_ptr<Entry> entry) {
    auto guard = mutex_.lock();
    if (!guard) return std::unexpected(RegistryError::InternalFailure);
    if (options_.max_entries && entries_.size() >= *options_.max_entries) {
      return std::unexpected(RegistryError::Full);
    }
    auto handle = draw_handle();
    if (!handle) return std::unexpected(RegistryError::InternalFailure);
    entries_.emplace(*handle, std::move(entry));
    return *handle;
  }

  // Finds the entry and releases the registry lock before the entry is locked.
  [[nodiscard]] std::expected<std::shared_ptr<Entry>, RegistryError> find(std::uint64_t handle) {
    std::shared_ptr<Entry> entry;
    {
      auto guard = mutex_.lock();
      if (!guard) return std::unexpected(RegistryError::InternalFailure);
      auto it = entries_.find(handle);
      if (handle == 0 || it == entries_.end() ||
          it->second->destroyed.load(std::memory_order_acquire)) {
        return std::unexpected(RegistryError::InvalidHandle);
      }
      entry = it->second;
    }
    return entry;
  }

  // Runs op(object) under the entry lock; op's result is returned as is.
  template <class Op>
  [[nodiscard]] auto with_entry(std::uint64_t handle, Op&& op)
      -> std::expected<decltype(op(std::declval<T&>())), RegistryError> {
    auto entry = find(handle);
    if (!entry) return std::unexpected(entry.error());
    auto guard = (*entry)->mutex.lock();
    if (!guard) return std::unexpected(RegistryError::InternalFailure);
    if ((*entry)->destroyed.load(std::memory_order_acquire)) {
      return std::unexpected(RegistryError::InvalidHandle);
    }
    return op((*entry)->object);
  }

  // Removes the entry and sets its destroyed flag; the caller then locks it to release
  // the object's resources. The memory lives until the last shared owner lets go.
  [[nodiscard]] std::expected<std::shared_ptr<Entry>, RegistryError> remove(std::uint64_t handle) {
    std::shared_ptr<Entry> entry;
    {
      auto guard = mutex_.lock();
      if (!guard) return std::unexpected(RegistryError::InternalFailure);
      auto it = entries_.find(handle);
      if (handle == 0 || it == entries_.end()) return std::unexpected(RegistryError::InvalidHandle);
      entry = std::move(it->second);
      entries_.erase(it);
    }
    entry->destroyed.store(true, std::memory_order_seq_cst);
    return entry;
  }

  [[nodiscard]] FaultableMutex& lock_for_testing() { return mutex_; }

 private:
  // The handle handed out is the counter before its increment, so handles run from 1 to
  // 2^64 - 2; once the counter reads 2^64 - 1 the space is exhausted.
  std::optional<std::uint64_t> draw_handle() {
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t current = next_handle_.load(std::memory_order_relaxed);
    do {
      if (current == kLast) return std::nullopt;
      if (options_.refuse_zero_counter && current == 0) return std::nullopt;
    } while (!next_handle_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
    return current;
  }

  Options options_;
  std::atomic<std::uint64_t> next_handle_;
  FaultableMutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> entries_;
};

}  // namespace tw::ffi
