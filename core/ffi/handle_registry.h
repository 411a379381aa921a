// The process-wide map from handles to objects of one exported family, each behind its
// own lock and destroyed flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "core/ffi/handle_counter.h"
#include "core/ffi/handle_table.h"
#include "core/support/faultable_mutex.h"

namespace tw::ffi {

using support::FaultableMutex;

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
      : max_entries_(options.max_entries),
        counter_({.first = options.first_handle, .refuse_zero = options.refuse_zero_counter}) {}

  // Registers the object under a fresh handle. The object is built by the caller
  // before the registry is locked, so nothing slow runs under the registry lock. A full
  // registry takes no handle.
  [[nodiscard]] std::expected<std::uint64_t, RegistryError> insert(std::shared_ptr<Entry> entry) {
    return table_.insert(std::move(entry),
                         [this](std::size_t count) -> std::expected<std::uint64_t, RegistryError> {
                           if (max_entries_ && count >= *max_entries_) {
                             return std::unexpected(RegistryError::Full);
                           }
                           auto handle = counter_.draw();
                           if (!handle) return std::unexpected(RegistryError::InternalFailure);
                           return *handle;
                         });
  }

  // Finds the entry and releases the registry lock before the entry is locked.
  [[nodiscard]] std::expected<std::shared_ptr<Entry>, RegistryError> find(std::uint64_t handle) {
    auto entry = table_.find(handle);
    if (entry && (*entry)->destroyed.load(std::memory_order_acquire)) {
      return std::unexpected(RegistryError::InvalidHandle);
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
    auto entry = table_.remove(handle);
    if (entry) (*entry)->destroyed.store(true, std::memory_order_seq_cst);
    return entry;
  }

 private:
  friend struct testing::RegistryPeer;

  std::optional<std::size_t> max_entries_;
  HandleCounter counter_;
  HandleTable<std::shared_ptr<Entry>> table_;
};

}  // namespace tw::ffi
