// Fakes shared by the live session tests: a clock that moves only when slept on, a
// logger that keeps its lines, a sender that keeps its commands.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/kit/host_logging.h"
#include "host/kit/live/live_clock.h"
#include "host/kit/live/live_video_sending.h"

namespace tw::host::testing {

// Time passes only through sleepFor (and advance), so waits cost no real time.
class FakeLiveClock final : public LiveClock {
 public:
  TimePoint now() override {
    std::lock_guard guard(lock_);
    return now_;
  }
  void sleepFor(std::chrono::nanoseconds duration) override {
    {
      std::lock_guard guard(lock_);
      now_ += std::chrono::duration_cast<TimePoint::duration>(duration);
      ++sleeps_;
    }
    // Another thread waiting for this one gets its turn.
    std::this_thread::yield();
  }
  int sleeps() {
    std::lock_guard guard(lock_);
    return sleeps_;
  }
  std::chrono::nanoseconds elapsed() {
    std::lock_guard guard(lock_);
    return now_ - TimePoint{};
  }

 private:
  std::mutex lock_;
  TimePoint now_{};
  int sleeps_ = 0;
};

struct LogLine {
  bool isError = false;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

class RecordingLogger final : public HostLogging {
 public:
  void info(std::string_view message) override { add(false, message); }
  void error(std::string_view message) override { add(true, message); }
  std::vector<LogLine> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& line : lines())
      if (line.isError) out.push_back(line.text);
    return out;
  }
  bool contains(std::string_view text) {
    for (const auto& line : lines())
      if (line.text == text) return true;
    return false;
  }

 private:
  void add(bool isError, std::string_view message) {
    std::lock_guard guard(lock_);
    lines_.push_back({isError, std::string(message)});
  }
  std::mutex lock_;
  std::vector<LogLine> lines_;
};

// Keeps every command as a dictionary; fails the sends whose index (from 0) is listed.
class RecordingSender final : public LiveVideoSending {
 public:
  std::expected<void, LiveSessionError> send(const LiveDictionary& command) override {
    std::lock_guard guard(lock_);
    const std::size_t index = attempts_++;
    for (auto [at, error] : failures_)
      if (at == index) return std::unexpected(error);
    commands_.push_back(command);
    return {};
  }
  void failSend(std::size_t index, LiveSessionError error) {
    std::lock_guard guard(lock_);
    failures_.emplace_back(index, error);
  }
  std::vector<LiveDictionary> commands() {
    std::lock_guard guard(lock_);
    return commands_;
  }

 private:
  std::mutex lock_;
  std::size_t attempts_ = 0;
  std::vector<std::pair<std::size_t, LiveSessionError>> failures_;
  std::vector<LiveDictionary> commands_;
};

}  // namespace tw::host::testing
