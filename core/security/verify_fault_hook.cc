/*
 * Holds one process-wide hook in an atomic, so a test on any thread can install or clear it while
 * handshakes read it.
 */
#include "core/security/verify_fault_hook.h"

#include <atomic>

namespace tw::security::testing {
namespace {

std::atomic<VerifyFaultHook> installed{nullptr};

}  // namespace

void set_verify_fault_hook(VerifyFaultHook hook) noexcept { installed.store(hook); }

void run_verify_fault_hook() {
  if (const VerifyFaultHook hook = installed.load(std::memory_order_relaxed)) hook();
}

}  // namespace tw::security::testing
