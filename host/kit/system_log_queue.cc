#include "host/kit/system_log_queue.h"

#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "host/kit/console_host_logger.h"

namespace tw::host {

SystemLogQueue::SystemLogQueue(Writer writer, std::size_t capacity)
    : writer_(std::move(writer)), capacity_(std::max<std::size_t>(capacity, 1)) {
  // The writer thread is born with every signal blocked, so that SIGINT and SIGTERM only
  // ever reach the waits meant for them, whenever the first logger is made.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

SystemLogQueue::~SystemLogQueue() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void SystemLogQueue::push(SystemLogLevel level, std::string_view line) {
  {
    std::lock_guard guard(mutex_);
    if (stopping_) return;
    if (droppedSinceNote_ > 0 && queue_.size() < capacity_) {
      queue_.push_back({SystemLogLevel::error, droppedLinesNote(droppedSinceNote_)});
      ++queuedCount_;
      droppedSinceNote_ = 0;
    }
    if (queue_.size() >= capacity_) {
      ++droppedSinceNote_;
      ++droppedTotal_;
      return;
    }
    queue_.push_back({level, std::string(line)});
    ++queuedCount_;
  }
  ready_.notify_one();
}

bool SystemLogQueue::flush(std::chrono::milliseconds limit) {
  std::unique_lock guard(mutex_);
  const std::uint64_t target = queuedCount_;
  return written_.wait_for(guard, limit, [&] { return writtenCount_ >= target; });
}

std::size_t SystemLogQueue::dropped() const {
  std::lock_guard guard(mutex_);
  return droppedTotal_;
}

void SystemLogQueue::run() {
  std::unique_lock guard(mutex_);
  for (;;) {
    ready_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything written
    Line line = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    writer_(line.level, line.text);
    guard.lock();
    ++writtenCount_;
    written_.notify_all();
  }
}

std::string droppedLinesNote(std::size_t count) {
  return "Systemprotokoll: " + std::to_string(count) +
         " Zeilen verworfen, weil es keine Zeilen annahm";
}

SystemLogQueue& SystemLogQueue::process() {
  static SystemLogQueue* const queue = [] {
    auto* made = new SystemLogQueue([](SystemLogLevel level, std::string_view line) {
      // Opened by the thread that writes, before its first line; the ident is a literal
      // and outlives every call.
      static const bool opened = [] {
        openlog(kHostLogIdent, LOG_PID | LOG_NDELAY, LOG_USER);
        return true;
      }();
      (void)opened;
      // The line is one argument, never a format, whatever it contains.
      const int length = static_cast<int>(std::min<std::size_t>(line.size(), INT_MAX));
      syslog(level == SystemLogLevel::info ? LOG_INFO : LOG_ERR, "%.*s", length, line.data());
    });
    std::atexit([] { (void)process().flush(std::chrono::milliseconds(250)); });
    return made;
  }();
  return *queue;
}

}  // namespace tw::host
