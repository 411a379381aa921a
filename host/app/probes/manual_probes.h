// The operator-guided probes: window discovery, single-window capture and input injection
// against the real display, talking to the person only through files in a directory.
#pragma once

#include <expected>
#include <filesystem>

#include "host/app/host_environment.h"
#include "host/app/probes/probe_files.h"

namespace tw::app {

// A vanished window must be refused in an orderly way.
[[nodiscard]] std::expected<void, ProbeFailure> runManualWindowProbe(
    const std::filesystem::path& directory, HostEnvironment& environment);
// Pictures of the visible and the covered window, the minimised state, the stop gate and
// the closed window.
[[nodiscard]] std::expected<void, ProbeFailure> runManualSingleWindowCapture(
    const std::filesystem::path& directory, HostEnvironment& environment);
// One primary click into the window titled "TellwindInputTarget — Tellwind Input Target".
[[nodiscard]] std::expected<void, ProbeFailure> runManualInputInjection(
    const std::filesystem::path& directory, HostEnvironment& environment);

}  // namespace tw::app
