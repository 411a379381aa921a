/*
 * Starts long-running helper processes for tests and stops them again. spawnDaemon forks and execs
 * with an exact environment and a log file. endDaemon terminates the process and reaps it.
 * daemonRunning checks the exit state without reaping, so endDaemon can still reap the process
 * afterwards.
 */
#include "tests/support/daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tw::test {

pid_t spawnDaemon(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::filesystem::path& log) {
  if (argv.empty()) return -1;
  // Everything the child needs is prepared before fork: only async-signal-safe calls after.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at exec; its dup2 copies on 1 and 2 stay open.
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The parent's pid is recorded before fork so the child can detect an early orphaning.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) {
    if (logFd >= 0) ::close(logFd);
    return pid;
  }
  // A group of its own: a daemon that signals its group must not hit the test process.
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died between fork and prctl, the death signal would never come, so the child
  // quits at once.
  if (::getppid() != parent) ::_exit(127);
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull >= 0) ::dup2(devNull, 0);
  const int out = logFd >= 0 ? logFd : devNull;
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  ::execvpe(args[0], args.data(), env.data());
  ::_exit(127);
}

void endDaemon(pid_t& pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    // Any error other than EINTR, such as ECHILD, means there is nothing left to wait for.
    if (reaped == pid || (reaped < 0 && errno != EINTR)) {
      pid = -1;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  // Retries the blocking wait for as long as signals interrupt it.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

bool daemonRunning(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, and si_pid stays 0 while no exit is pending. A pid that is
  // no longer a child makes waitid fail, which counts as not running.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

}  // namespace tw::test
