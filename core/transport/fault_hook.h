// A test's way into the places where the transport runs under C code or straight under the
// runtime's run loop: a hook that runs there, so a test can make them throw and see that the
// fault is contained (a failed connection, a run that ends with a code) instead of unwinding
// through C frames or ending the process.
#pragma once

#include <cstdint>

namespace tw::transport::testing {

enum class FaultSite : std::uint8_t {
  NgtcpCallback,    // the start of each ngtcp2 callback of a connection
  DatagramReceive,  // the endpoint's receive handler, before it reads the socket
};

using FaultHook = void (*)(FaultSite);

// nullptr removes the hook. Any thread; affects every endpoint in the process.
void set_fault_hook(FaultHook hook) noexcept;
// Runs the hook, if one is set; may throw whatever the hook throws.
void run_fault_hook(FaultSite site);

}  // namespace tw::transport::testing
