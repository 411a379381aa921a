// Runs two identity_race_helper processes that start loadOrCreate at the same moment.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace tw::host::test {

// The two lines the contenders printed.
inline std::array<std::string, 2> raceIdentityCreation(const std::string& backend,
                                                       const std::string& directory) {
  // go is the write end of the child's standard input; out is the read end of its standard output.
  struct Contender {
    pid_t pid = -1;
    int go = -1;
    int out = -1;
  };
  std::array<Contender, 2> contenders;
  for (auto& contender : contenders) {
    int in[2];
    int out[2];
    // Close-on-exec keeps each child from holding the other's pipe ends. dup2 onto 0 and 1 clears
    // that flag, so only those survive exec and each reader sees end-of-file once its own child
    // exits. A pipe failure returns two empty lines.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    contender.pid = ::fork();
    if (contender.pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(TW_IDENTITY_RACE_HELPER, TW_IDENTITY_RACE_HELPER, backend.c_str(), directory.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    contender.go = in[1];
    contender.out = out[0];
  }
  // Both children already wait on standard input before either go byte is sent, so their
  // loadOrCreate calls start close together.
  for (auto& contender : contenders) {
    (void)!::write(contender.go, "g", 1);
    ::close(contender.go);
  }
  std::array<std::string, 2> lines;
  // Output is read to end-of-file before the child is reaped.
  for (std::size_t i = 0; i < 2; ++i) {
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(contenders[i].out, buffer, sizeof buffer)) > 0) lines[i].append(buffer, n);
    ::close(contenders[i].out);
    ::waitpid(contenders[i].pid, nullptr, 0);
  }
  return lines;
}

}  // namespace tw::host::test
