/*
 * Runs a program as a child process whose standard output and error go to the files "stdout" and
 * "stderr" in a given directory. The constructor forks and execs; wait() polls the child until a
 * deadline and records that it was reaped. signal() and the destructor check that record, so
 * neither touches a pid that was already reaped. standardOutput() and standardError() reread the
 * files on every call, so they return whatever the child has written so far.
 */
#include "tests/host/app/host_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tw::app::testing {
namespace {

// Gives an empty string when the file cannot be opened.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream stream(path);
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

}  // namespace

// The path comes from the TW_HOST_BINARY macro set at build time.
std::string hostBinary() { return TW_HOST_BINARY; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& directory,
                           const std::map<std::string, std::string>& environment)
    : out_(directory / "stdout"), err_(directory / "stderr") {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    // Both files are truncated here, so children started one after another in the same directory
    // overwrite each other's output.
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Applied in the child only, after the redirection; an empty value removes the variable.
    for (const auto& [name, value] : environment) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // The test's own blocked signals must not leak into the host's start.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ::execv(program.c_str(), pointers.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls with WNOHANG every 10 ms. For example, a limit of 200 ms on a running child returns
// nullopt after about 200 ms and leaves the child running. Once the child has been reaped, every
// later call returns nullopt.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void ChildProcess::signal(int number) {
  // Skipped after reaping, because the pid could by then belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, number);
}

std::string ChildProcess::standardOutput() const { return readAll(out_); }
std::string ChildProcess::standardError() const { return readAll(err_); }

}  // namespace tw::app::testing
