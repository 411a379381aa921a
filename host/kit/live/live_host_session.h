// One session as the sequential host drives it.
#pragma once

#include <expected>

#include "host/kit/live/live_video_host_error.h"

namespace tw::host {

class LiveHostSession {
 public:
  virtual ~LiveHostSession() = default;
  // Blocks until the session ended: normally (stopped, or the tablet ended it) or with
  // the error that ended it.
  [[nodiscard]] virtual std::expected<void, LiveSessionError> run() = 0;
  // Never fails; may be called from any thread, at any time, any number of times. A run
  // in progress returns at its next check.
  virtual void stop() = 0;
};

}  // namespace tw::host
