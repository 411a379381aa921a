// The keys the host accepts. The host ends a session on the first key it cannot inject, so
// the viewer asks this table before it sends one; it is the host's own table, linked from
// the host kit's input area (target tw_client_keys), not a copy.
#pragma once

#include <cstdint>

namespace tw::client {

// True when the host injects this USB HID keyboard usage.
[[nodiscard]] bool isSupportedKey(std::uint16_t usage);

}  // namespace tw::client
