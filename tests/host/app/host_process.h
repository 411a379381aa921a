// The real tellwind-host (or any program) run as a child, with its output kept in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::app::testing {

class ChildProcess {
 public:
  // Starts `program` with `arguments`; `environment` entries are set (an empty value
  // unsets). Standard output and error go to files in `directory`.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& directory,
               const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit code once the child ended within `limit`; nullopt if it still runs (or died
  // by a signal).
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void signal(int number);
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string standardOutput() const;
  [[nodiscard]] std::string standardError() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// The path of the executable under test.
[[nodiscard]] std::string hostBinary();

}  // namespace tw::app::testing
