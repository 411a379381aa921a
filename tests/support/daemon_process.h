// Daemons of the desktop-session fixtures (PipeWire, WirePlumber, a compositor), started
// with an environment of their own and stopped by their recorded process ids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// Starts `argv` (PATH of `environment` is searched) with exactly `environment`, standard
// input from /dev/null and standard output and error appended to `log`. The child leads a
// process group of its own and gets SIGTERM when the test process dies. -1 on failure.
pid_t spawnDaemon(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::filesystem::path& log);

// SIGTERM, then SIGKILL when it has not exited within `grace`; reaps it and sets pid to -1.
void endDaemon(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

// True while the process has not exited (it is not reaped here).
[[nodiscard]] bool daemonRunning(pid_t pid);

}  // namespace tw::test
