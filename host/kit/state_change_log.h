// Logs a lasting state when it begins and when it changes or ends, and reminds of it only
// now and then: a state checked every 100 ms would otherwise fill the journal, whose rate
// limit then drops the host's other lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/kit/host_logging.h"

namespace tw::host {

enum class HostLogLevel { info, error };

// Safe from any thread; the lock is not held while the logger writes.
class StateChangeLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes kReminderInterval{5};

  explicit StateChangeLog(
      std::shared_ptr<HostLogging> logger,
      Clock now = [] { return std::chrono::steady_clock::now(); });

  // The state's line now: logged when it differs from the line logged last, or when that
  // was logged at least the reminder interval ago.
  void report(HostLogLevel level, std::string_view line);
  // Logged whatever came before (an answer to something the user did); it becomes the
  // state's line.
  void force(HostLogLevel level, std::string_view line);
  // The state is over: `line` is logged when a state was logged, and the state forgotten.
  void end(HostLogLevel level, std::string_view line);

 private:
  void write(HostLogLevel level, std::string_view line);

  std::shared_ptr<HostLogging> logger_;
  Clock now_;
  std::mutex mutex_;
  std::optional<std::string> line_;                 // guarded by mutex_
  std::chrono::steady_clock::time_point loggedAt_;  // guarded by mutex_
};

}  // namespace tw::host
