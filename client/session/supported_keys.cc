/*
 * A usage counts as supported when the host key table maps it to a key code.
 */
#include "client/session/supported_keys.h"

#include "host/kit/input/key_table.h"

namespace tw::client {

bool isSupportedKey(std::uint16_t usage) { return tw::host::keyCodeForHIDUsage(usage).has_value(); }

}  // namespace tw::client
