// Child processes of the X11 fixture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tw::test {

// Starts `argv` (PATH is searched) with standard input from /dev/null, standard output to
// `stdoutFd` (or /dev/null when -1) and standard error inherited. The child gets SIGTERM
// when the test process dies, so no server outlives a crashed test. -1 on failure.
pid_t spawnProcess(const std::vector<std::string>& argv, int stdoutFd = -1);

// SIGTERM, then SIGKILL when it has not exited within `grace`; reaps it. True when reaped.
bool endProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

// Reads one line from `fd` (without its line feed) within `timeout`; false on timeout/EOF.
bool readLine(int fd, std::string& line, std::chrono::milliseconds timeout);

}  // namespace tw::test
