// The system log's queue: callers never wait for a stalled writer, and what did not fit is
// counted where it was lost.
#include "host/kit/system_log_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

namespace tw::host {
namespace {

using namespace std::chrono_literals;

// A system logger that takes the first line and then stalls until released.
class StallingWriter {
 public:
  SystemLogQueue::Writer writer() {
    return [this](SystemLogLevel level, std::string_view line) {
      std::unique_lock guard(mutex_);
      lines_.emplace_back(level, std::string(line));
      changed_.notify_all();
      changed_.wait(guard, [&] { return released_; });
    };
  }
  void waitForFirstLine() {
    std::unique_lock guard(mutex_);
    ASSERT_TRUE(changed_.wait_for(guard, 10s, [&] { return !lines_.empty(); }));
  }
  void release() {
    std::lock_guard guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::pair<SystemLogLevel, std::string>> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::pair<SystemLogLevel, std::string>> lines_;
};

TEST(SystemLogQueue, AStalledWriterHoldsUpNoCallerAndTheLossIsCountedInPlace) {
  StallingWriter journal;
  SystemLogQueue queue(journal.writer(), 4);
  queue.push(SystemLogLevel::info, "a");
  journal.waitForFirstLine();  // the writer now stalls inside "a"

  // Pushed from another thread, so that a push that waited would fail the test by its limit
  // instead of hanging it.
  auto pushed = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10; ++i) queue.push(SystemLogLevel::error, "b" + std::to_string(i));
  });
  ASSERT_EQ(pushed.wait_for(10s), std::future_status::ready) << "a caller waited for the writer";
  EXPECT_EQ(queue.dropped(), 6u);
  EXPECT_FALSE(queue.flush(20ms)) << "the writer still stalls";

  journal.release();
  ASSERT_TRUE(queue.flush(10s));
  queue.push(SystemLogLevel::info, "c");  // finds room: the loss is noted right before it
  ASSERT_TRUE(queue.flush(10s));
  using L = SystemLogLevel;
  const std::vector<std::pair<SystemLogLevel, std::string>> expected = {
      {L::info, "a"},
      {L::error, "b0"},
      {L::error, "b1"},
      {L::error, "b2"},
      {L::error, "b3"},
      {L::error, "Systemprotokoll: 6 Zeilen verworfen, weil es keine Zeilen annahm"},
      {L::info, "c"},
  };
  EXPECT_EQ(journal.lines(), expected);
}

TEST(SystemLogQueue, EndingWritesWhatIsQueued) {
  std::vector<std::string> written;
  {
    SystemLogQueue queue(
        [&](SystemLogLevel, std::string_view line) { written.emplace_back(line); });
    for (int i = 0; i < 100; ++i) queue.push(SystemLogLevel::info, std::to_string(i));
  }
  ASSERT_EQ(written.size(), 100u);
  EXPECT_EQ(written.front(), "0");
  EXPECT_EQ(written.back(), "99");
}

}  // namespace
}  // namespace tw::host
