/*
 * Holds one process-wide atomic hook pointer; each fault site loads it and calls it only when set.
 */
#include "core/transport/fault_hook.h"

#include <atomic>

namespace tw::transport::testing {
namespace {

std::atomic<FaultHook> installed{nullptr};

}  // namespace

void set_fault_hook(FaultHook hook) noexcept { installed.store(hook); }

void run_fault_hook(FaultSite site) {
  if (const FaultHook hook = installed.load(std::memory_order_relaxed)) hook(site);
}

}  // namespace tw::transport::testing
