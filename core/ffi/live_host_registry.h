// The process-wide registry of live hosts.
#pragma once

#include "core/bridge/host_bridge.h"
#include "core/ffi/handle_registry.h"

namespace tw::ffi {

inline constexpr std::size_t kMaxLiveHosts = 64;

using LiveHostRegistry = HandleRegistry<bridge::HostBridge>;

// Created on first use, never torn down: handles stay unique for the life of the process.
[[nodiscard]] LiveHostRegistry& live_host_registry();

}  // namespace tw::ffi
