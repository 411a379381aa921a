// The one logging interface every service of the application layer receives.
#pragma once

#include <string_view>

namespace tw::host {

// Callers pass complete sentences; the logger adds prefixes and line ends. Logging
// never fails and may be used from any thread.
class HostLogging {
 public:
  virtual ~HostLogging() = default;
  virtual void info(std::string_view message) = 0;
  virtual void error(std::string_view message) = 0;
};

}  // namespace tw::host
