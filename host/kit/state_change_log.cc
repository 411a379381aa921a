/*
 * Suppresses repeated state lines: each method updates the remembered line and its time under the
 * mutex, then writes outside it at the given level.
 */
#include "host/kit/state_change_log.h"

namespace tw::host {

StateChangeLog::StateChangeLog(std::shared_ptr<HostLogging> logger, Clock now)
    : logger_(std::move(logger)), now_(std::move(now)) {}

void StateChangeLog::report(HostLogLevel level, std::string_view line) {
  {
    std::lock_guard guard(mutex_);
    const auto now = now_();
    // With the 5-minute interval, the same line reported at 0 s and 299 s is logged once; at 300 s
    // it is logged again and the wait restarts.
    if (line_ == line && now - loggedAt_ < kReminderInterval) return;
    line_ = std::string(line);
    loggedAt_ = now;
  }
  write(level, line);
}

void StateChangeLog::force(HostLogLevel level, std::string_view line) {
  {
    std::lock_guard guard(mutex_);
    line_ = std::string(line);
    loggedAt_ = now_();
  }
  write(level, line);
}

void StateChangeLog::end(HostLogLevel level, std::string_view line) {
  {
    std::lock_guard guard(mutex_);
    if (!line_) return;
    line_.reset();
  }
  write(level, line);
}

void StateChangeLog::write(HostLogLevel level, std::string_view line) {
  if (level == HostLogLevel::info) {
    logger_->info(line);
  } else {
    logger_->error(line);
  }
}

}  // namespace tw::host
