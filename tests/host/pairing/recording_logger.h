// A logger that keeps its lines for the tests to read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/kit/host_logging.h"

namespace tw::host::test {

class RecordingLogger final : public HostLogging {
 public:
  void info(std::string_view message) override { add("info: " + std::string(message)); }
  void error(std::string_view message) override { add("error: " + std::string(message)); }

  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // Waits until at least count lines were logged; false after 10 s.
  bool waitForCount(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10),
                             [&] { return lines_.size() >= count; });
  }
  // Waits until a line equal to line was logged; false after 10 s.
  bool waitFor(const std::string& line) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const auto& logged : lines_) {
        if (logged == line) return true;
      }
      return false;
    });
  }

 private:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace tw::host::test
