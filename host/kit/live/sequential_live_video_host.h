// The long-lived live host of the application: one session after another.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/kit/host_logging.h"
#include "host/kit/live/live_clock.h"
#include "host/kit/live/live_host_session.h"
#include "host/kit/live/live_platform_services.h"
#include "host/kit/live/live_session_id_registry.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host {

// Makes one new session, with its own live host, or fails.
using LiveHostSessionFactory =
    std::function<std::expected<std::shared_ptr<LiveHostSession>, LiveSessionError>()>;

// Returns the live host configuration document to use for the next session, or fails
// (for example while a permission is missing).
using LiveConfigurationProvider =
    std::function<std::expected<std::vector<std::uint8_t>, LiveSessionError>()>;

// run blocks the calling thread: make a session, run it to its end, pause 50 ms (100 ms
// after a failed factory call), repeat, until stop. While paused it makes no session and
// so has no listener. stop, disconnectCurrentSession, pause and resume may be called from
// any other thread; they reach the running session through `current` and stop it, which
// its run notices at its next check. The factory runs on run's thread under the host's
// lock, so a disconnect or pause that comes while a session is being made applies to it.
class SequentialLiveVideoHost {
 public:
  static constexpr std::chrono::milliseconds kPauseBetweenSessions{50};
  static constexpr std::chrono::milliseconds kPauseAfterFailedFactory{100};
  static constexpr std::size_t kMaxConfigurationBytes = 131'072;

  // One fixed configuration document for every session.
  SequentialLiveVideoHost(std::vector<std::uint8_t> configuration, PermissionGate gate,
                          LivePlatformServicesMaker platform,
                          std::shared_ptr<LiveClock> clock = steadyLiveClock());
  // A document asked from `provider` for every session; all sessions share one registry
  // of session ids. Never fails: nothing is checked until the first session is made.
  SequentialLiveVideoHost(LiveConfigurationProvider provider, PermissionGate gate,
                          LivePlatformServicesMaker platform,
                          std::shared_ptr<LiveClock> clock = steadyLiveClock());
  explicit SequentialLiveVideoHost(LiveHostSessionFactory factory,
                                   std::shared_ptr<LiveClock> clock = steadyLiveClock());

  // The factory the provider construction builds: provider -> at most 131,072 bytes ->
  // a JSON object with "codec" "h264" or "hevc" -> transport -> platform services ->
  // session with the gate and the shared registry. Each session logs to a console logger of
  // its own, or to `logger` when one is given.
  [[nodiscard]] static LiveHostSessionFactory sessionFactory(
      LiveConfigurationProvider provider, PermissionGate gate, LivePlatformServicesMaker platform,
      std::shared_ptr<LiveSessionIDRegistry> sessionIDs,
      std::shared_ptr<HostLogging> logger = nullptr);

  // Returns once the host was stopped.
  void run();
  // Ends the current session and the host for good; never fails.
  void stop();
  // Ends the current session; the next one follows 50 ms after it returned.
  void disconnectCurrentSession();
  // Ends the current session and makes none until resume.
  void pause();
  // Lets the host make sessions again, unless it was stopped.
  void resume();

 private:
  const LiveHostSessionFactory makeSession_;
  const std::shared_ptr<LiveClock> clock_;
  std::mutex lock_;  // guards current_ and the factory call
  std::shared_ptr<LiveHostSession> current_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> paused_{false};
};

}  // namespace tw::host
