// Reaches the lock of a registry's handle table, to fault it as a failed holder would.
#pragma once

#include "core/ffi/handle_registry.h"
#include "core/ffi/handle_table.h"
#include "core/support/faultable_mutex.h"

namespace tw::ffi::testing {

struct RegistryPeer {
  template <class Value>
  static support::FaultableMutex& lock(HandleTable<Value>& table) {
    return table.mutex_;
  }
  template <class T>
  static support::FaultableMutex& lock(HandleRegistry<T>& registry) {
    return lock(registry.table_);
  }
};

}  // namespace tw::ffi::testing
