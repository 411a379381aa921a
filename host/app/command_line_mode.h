// The command-line mode: one question answered or one action run, then exit 0 or 1.
#pragma once

#include "host/app/command_line.h"
#include "host/app/host_environment.h"

namespace tw::app {

// Returns the process's exit code. Standard output gets only the status lines.
[[nodiscard]] int runCommandLineMode(const CommandLine& commandLine, HostEnvironment& environment);

}  // namespace tw::app
