#include "host/kit/console_host_logger.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/kit/system_log_queue.h"

namespace tw::host {
namespace {

void toStandardError(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  // One write carries the whole line; only an interrupted or partial write is resumed.
  // A failing standard error is ignored: logging never fails.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

ConsoleHostLogger::ConsoleHostLogger() { (void)SystemLogQueue::process(); }

void ConsoleHostLogger::info(std::string_view message) {
  SystemLogQueue::process().push(SystemLogLevel::info, message);
  toStandardError("[Tellwind Host] ", message);
}

void ConsoleHostLogger::error(std::string_view message) {
  SystemLogQueue::process().push(SystemLogLevel::error, message);
  toStandardError("[Tellwind Host] Fehler: ", message);
}

}  // namespace tw::host
