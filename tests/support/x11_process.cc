/*
 * Starts, stops and reads from the fixture's child processes with plain POSIX calls. spawnProcess
 * forks and execs the argument vector. endProcess sends SIGTERM, falls back to SIGKILL after the
 * grace period, and reaps the child. readLine reads a pipe byte by byte against one deadline.
 */
#include "tests/support/x11_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tw::test {

pid_t spawnProcess(const std::vector<std::string>& argv, int stdoutFd) {
  if (argv.empty()) return -1;
  // Everything the child needs is prepared before fork: only async-signal-safe calls after.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before fork: if the parent dies before prctl takes effect, the child is reparented,
  // getppid differs, and the child exits with 127 instead of running unwatched.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  // When /dev/null cannot be opened, the child keeps the inherited standard input and output.
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    ::dup2(devNull, 0);
    ::dup2(stdoutFd >= 0 ? stdoutFd : devNull, 1);
  }
  ::execvp(args[0], args.data());
  ::_exit(127);
}

bool endProcess(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return false;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    // waitpid returns 0 while the child still runs; an interrupted call is retried, and any other
    // error gives up.
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool readLine(int fd, std::string& line, std::chrono::milliseconds timeout) {
  line.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed before each byte, so the whole line shares one timeout.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char ch = 0;
    // One byte per read leaves everything after the line feed in the pipe for the next call; EOF
    // drops a partial line and returns false.
    const ssize_t n = ::read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (ch == '\n') return true;
    line.push_back(ch);
  }
}

}  // namespace tw::test
