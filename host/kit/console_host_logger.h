// The host's logger: every line goes to the system log and to standard error.
#pragma once

#include <string_view>

#include "host/kit/host_logging.h"

namespace tw::host {

// The system log identifies the host's lines by this ident.
inline constexpr const char* kHostLogIdent = "com.morvik.tellwind.host";

// A plain value: copies share the one process-wide system log queue, whose own thread
// writes to syslog, so a stalled journal never holds up the caller (lines it cannot take
// are dropped and counted). Standard error gets "[Tellwind Host] " (errors: "[Tellwind Host]
// Fehler: "), the message and one line feed, in one write, so lines from different threads never
// mix.
class ConsoleHostLogger final : public HostLogging {
 public:
  ConsoleHostLogger();
  void info(std::string_view message) override;
  void error(std::string_view message) override;
};

}  // namespace tw::host
