// A test's way into the certificate verify callback GnuTLS calls: a hook that runs at its start,
// so a test can make it throw and see that nothing unwinds through GnuTLS's C frames.
#pragma once

namespace tw::security::testing {

using VerifyFaultHook = void (*)();

// nullptr removes the hook. Any thread; affects every handshake in the process.
void set_verify_fault_hook(VerifyFaultHook hook) noexcept;
// Runs the hook, if one is set; may throw whatever the hook throws.
void run_verify_fault_hook();

}  // namespace tw::security::testing
