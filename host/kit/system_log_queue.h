// Lines for the system log, handed to one writer thread: a journal or syslog daemon that
// stalls then holds up only that thread, never the user interface, the live host's poll
// or the signal path that logged the line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tw::host {

enum class SystemLogLevel { info, error };

class SystemLogQueue {
 public:
  // Writes one line to the system log; may block for as long as the system logger does.
  using Writer = std::function<void(SystemLogLevel, std::string_view)>;
  static constexpr std::size_t kDefaultCapacity = 1024;

  // Starts the writer thread, which calls `writer` for one line after the other.
  explicit SystemLogQueue(Writer writer, std::size_t capacity = kDefaultCapacity);
  // Takes no more lines, lets the writer finish those queued and joins it.
  ~SystemLogQueue();
  SystemLogQueue(const SystemLogQueue&) = delete;
  SystemLogQueue& operator=(const SystemLogQueue&) = delete;

  // From any thread; never waits for the writer. A line that finds the queue full is
  // dropped and counted; the next line that finds room is preceded by one error line
  // saying how many were dropped.
  void push(SystemLogLevel level, std::string_view line);
  // Waits until every line queued before the call was written, at most `limit`; false
  // when the writer did not get there in time.
  bool flush(std::chrono::milliseconds limit);
  // Lines dropped since construction.
  [[nodiscard]] std::size_t dropped() const;

  // The process's queue over syslog (the journal collects it), made on first use and never
  // destroyed, so that lines logged while the process ends still find it. At exit it waits
  // up to a quarter of a second for the lines still queued.
  static SystemLogQueue& process();

 private:
  struct Line {
    SystemLogLevel level;
    std::string text;
  };
  void run();

  const Writer writer_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;     // a line was queued, or the queue stops
  std::condition_variable written_;   // the writer finished a line
  std::deque<Line> queue_;            // guarded by mutex_
  std::size_t droppedSinceNote_ = 0;  // guarded by mutex_
  std::size_t droppedTotal_ = 0;      // guarded by mutex_
  std::uint64_t queuedCount_ = 0;     // lines ever queued; guarded by mutex_
  std::uint64_t writtenCount_ = 0;    // lines ever written; guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  std::thread thread_;
};

// The line that stands for lines the system log did not take.
[[nodiscard]] std::string droppedLinesNote(std::size_t count);

}  // namespace tw::host
