#include "host/kit/console_host_logger.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

namespace tw::host {
namespace {

void openSystemLog() {
  static std::once_flag once;
  // The ident must outlive every later syslog call; it is a string literal.
  std::call_once(once, [] { openlog(kHostLogIdent, LOG_PID | LOG_NDELAY, LOG_USER); });
}

void toSystemLog(int priority, std::string_view message) {
  // The message is one argument, never a format, whatever it contains.
  const int length = static_cast<int>(std::min<std::size_t>(message.size(), INT_MAX));
  syslog(priority, "%.*s", length, message.data());
}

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

ConsoleHostLogger::ConsoleHostLogger() { openSystemLog(); }

void ConsoleHostLogger::info(std::string_view message) {
  toSystemLog(LOG_INFO, message);
  toStandardError("[Tellwind Host] ", message);
}

void ConsoleHostLogger::error(std::string_view message) {
  toSystemLog(LOG_ERR, message);
  toStandardError("[Tellwind Host] Fehler: ", message);
}

}  // namespace tw::host
