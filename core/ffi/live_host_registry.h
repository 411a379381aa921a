// The process-wide registry of live hosts.
#pragma once

#include "core/bridge/host_bridge.h"
#include "core/ffi/handle_registry.h"
#include "core/ffi/status.h"

namespace tw::ffi {

using LiveHostRegistry = HandleRegistry<bridge::HostBridge>;

// Created on first use, never torn down: handles stay unique for the life of the process.
[[nodiscard]] LiveHostRegistry& live_host_registry();

}  // namespace tw::ffi
