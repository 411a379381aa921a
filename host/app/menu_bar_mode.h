// The menu-bar mode: the productive host with its tray, or the degraded composition when
// its stores, network configuration, identity, pairing core or publisher cannot be had.
#pragma once

#include "host/app/host_environment.h"

namespace tw::app {

// Returns the process's exit code. Creates the Qt application object (only this mode
// does); signals must already be blocked.
[[nodiscard]] int runMenuBarMode(int argc, char** argv, HostEnvironment& environment);

}  // namespace tw::app
