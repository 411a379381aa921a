// The standard-error half of ConsoleHostLogger, read from a redirected standard error.
#include "host/kit/console_host_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::host {
namespace {

// Points file descriptor 2 at a pipe while alive; captured() restores it and returns
// everything written meanwhile.
class StandardErrorCapture {
 public:
  // The original stderr is saved first, then fd 2 is pointed at the pipe, and the pipe's own write
  // end is closed, leaving fd 2 as the only writer, so the reader sees end-of-file once fd 2 is
  // restored.
  StandardErrorCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
    ::close(fds_[1]);
    // The reader drains the pipe while the test writes, so output larger than the pipe buffer
    // cannot block the writers.
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, n);
    });
  }
  // Restoring in the destructor puts stderr back even when an assertion ends the test early.
  ~StandardErrorCapture() { captured(); }

  // saved_ is set to -1 after the first call, so later calls only return the text; the join has to
  // come after restoring, or the reader would never see end-of-file.
  const std::string& captured() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
      ::close(saved_);
      saved_ = -1;
      reader_.join();
      ::close(fds_[0]);
    }
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

TEST(ConsoleHostLogger, WritesExactlyThePrefixTheMessageAndOneLineFeed) {
  StandardErrorCapture capture;
  ConsoleHostLogger logger;
  logger.info("Host gestartet");
  logger.error("Bindung an 10.0.0.1:47820 ist fehlgeschlagen");
  // A message is never taken as a format.
  logger.info("100 %s %n Prozent");
  EXPECT_EQ(capture.captured(),
            "[Tellwind Host] Host gestartet\n"
            "[Tellwind Host] Fehler: Bindung an 10.0.0.1:47820 ist fehlgeschlagen\n"
            "[Tellwind Host] 100 %s %n Prozent\n");
}

TEST(ConsoleHostLogger, CopiesShareTheLoggerAndLinesFromThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  StandardErrorCapture capture;
  const ConsoleHostLogger logger;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures its own copy, so whole lines here show that copies share one logger's
    // output path.
    threads.emplace_back([t, copy = logger]() mutable {
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) copy.error(body);
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(capture.captured());
  std::map<std::string, int> counts;
  for (std::string line; std::getline(lines, line);) ++counts[line];
  // Every line is one of four whole lines of 300 equal characters, so a torn or interleaved write
  // shows up as an extra distinct line.
  ASSERT_EQ(counts.size(), static_cast<std::size_t>(kThreads)) << "a line was torn";
  for (int t = 0; t < kThreads; ++t) {
    const std::string expected =
        "[Tellwind Host] Fehler: " + std::string(300, static_cast<char>('a' + t));
    EXPECT_EQ(counts[expected], kLines);
  }
}

}  // namespace
}  // namespace tw::host
