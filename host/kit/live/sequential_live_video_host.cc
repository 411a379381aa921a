/*
 * Runs live sessions one after another. Every constructor ends in a session factory; the provider
 * form builds one from sessionFactory, which reads the configuration, checks its size and codec,
 * creates the transport and platform services, and returns a LiveVideoHost. run loops on the
 * stopped_ and paused_ flags. current_, guarded by lock_, lets stop, pause and disconnect on other
 * threads reach the running session.
 */
#include "host/kit/live/sequential_live_video_host.h"

#include "host/kit/console_host_logger.h"
#include "host/kit/live/live_event_members.h"
#include "host/kit/live/live_host_transport.h"
#include "host/kit/live/live_json.h"
#include "host/kit/live/live_video_host.h"

namespace tw::host {

// The fixed document is captured once and copied out on each call, so every session gets the same
// bytes.
SequentialLiveVideoHost::SequentialLiveVideoHost(std::vector<std::uint8_t> configuration,
                                                 PermissionGate gate,
                                                 LivePlatformServicesMaker platform,
                                                 std::shared_ptr<LiveClock> clock)
    : SequentialLiveVideoHost(
          [document = std::move(configuration)]()
              -> std::expected<std::vector<std::uint8_t>, LiveSessionError> { return document; },
          std::move(gate), std::move(platform), std::move(clock)) {}

// A single registry is created here and shared by every session the factory makes, so a session id
// claimed in one session stays spent in later ones.
SequentialLiveVideoHost::SequentialLiveVideoHost(LiveConfigurationProvider provider,
                                                 PermissionGate gate,
                                                 LivePlatformServicesMaker platform,
                                                 std::shared_ptr<LiveClock> clock)
    : SequentialLiveVideoHost(
          sessionFactory(std::move(provider), std::move(gate), std::move(platform),
                         std::make_shared<LiveSessionIDRegistry>()),
          std::move(clock)) {}

SequentialLiveVideoHost::SequentialLiveVideoHost(LiveHostSessionFactory factory,
                                                 std::shared_ptr<LiveClock> clock)
    : makeSession_(std::move(factory)), clock_(std::move(clock)) {}

LiveHostSessionFactory SequentialLiveVideoHost::sessionFactory(
    LiveConfigurationProvider provider, PermissionGate gate, LivePlatformServicesMaker platform,
    std::shared_ptr<LiveSessionIDRegistry> sessionIDs, std::shared_ptr<HostLogging> logger) {
  return [provider = std::move(provider), gate = std::move(gate), platform = std::move(platform),
          sessionIDs = std::move(sessionIDs),
          logger = std::move(
              logger)]() -> std::expected<std::shared_ptr<LiveHostSession>, LiveSessionError> {
    auto document = provider();
    if (!document) return std::unexpected(document.error());
    // Size is checked before parsing: 131,072 bytes pass, 131,073 fail as invalidConfiguration.
    if (document->size() > kMaxConfigurationBytes) {
      return std::unexpected(LiveVideoHostError::invalidConfiguration);
    }
    auto parsed = readLiveDocument(
        std::string_view(reinterpret_cast<const char*>(document->data()), document->size()));
    if (!parsed) return std::unexpected(parsed.error());
    // A non-object document, a missing or non-text codec, or an unknown codec name all yield
    // invalidConfiguration.
    const std::string* codecText = parsed->is_object() ? textMember(*parsed, "codec") : nullptr;
    const auto codec = codecText ? hardwareVideoCodec(*codecText) : std::nullopt;
    if (!codec) return std::unexpected(LiveVideoHostError::invalidConfiguration);
    // The transport is created from the whole raw document, not from the parsed value.
    auto transport = LiveHostTransport::create(*document);
    if (!transport) return std::unexpected(transport.error());
    LivePlatformServices services = platform(gate);
    return std::make_shared<LiveVideoHost>(LiveVideoHostCollaborators{
        .transport = std::shared_ptr<LiveHostTransporting>(std::move(*transport)),
        .discovery = std::move(services.discovery),
        .capture = std::move(services.capture),
        .encoders = std::move(services.encoders),
        .codec = *codec,
        .inputPermissionGate = gate,
        .inputInjector = std::move(services.inputInjector),
        .resizer = std::move(services.resizer),
        .sessionIDs = sessionIDs,
        .logger = logger ? logger : std::make_shared<ConsoleHostLogger>(),
    });
  };
}

void SequentialLiveVideoHost::run() {
  // A pause only sleeps and loops, so a paused host holds no session and no listener until resume
  // or stop.
  while (!stopped_.load()) {
    if (paused_.load()) {
      clock_->sleepFor(kPauseBetweenSessions);
      continue;
    }
    std::shared_ptr<LiveHostSession> session;
    {
      std::lock_guard guard(lock_);
      // A stop or pause that came during the last pause applies before anything is made.
      if (stopped_.load()) return;
      if (paused_.load()) continue;
      // Making the session under lock_ means a disconnect or pause that comes meanwhile waits,
      // then finds the new session in current_ and stops it.
      auto made = makeSession_();
      if (made) {
        session = std::move(*made);
        current_ = session;
      }
    }
    if (!session) {
      clock_->sleepFor(kPauseAfterFailedFactory);
      continue;
    }
    // A failed session has logged its own failure; it is stopped and the error dropped.
    if (!session->run()) session->stop();
    {
      std::lock_guard guard(lock_);
      // The compare matters because disconnectCurrentSession may already have taken current_ away.
      if (current_ == session) current_.reset();
    }
    // The session's live host goes with its last reference, before the next is made.
    session.reset();
    if (stopped_.load()) return;
    clock_->sleepFor(kPauseBetweenSessions);
  }
}

void SequentialLiveVideoHost::stop() {
  // The exchange makes every stop after the first a no-op.
  if (stopped_.exchange(true)) return;
  disconnectCurrentSession();
}

void SequentialLiveVideoHost::disconnectCurrentSession() {
  std::shared_ptr<LiveHostSession> session;
  {
    std::lock_guard guard(lock_);
    // The session is taken out under the lock but stopped outside it, so its stop does not run
    // while lock_ is held.
    session = std::move(current_);
  }
  if (session) session->stop();
}

void SequentialLiveVideoHost::pause() {
  paused_.store(true);
  disconnectCurrentSession();
}

void SequentialLiveVideoHost::resume() {
  // Once stopped, resume leaves paused_ as it is; run has returned or will return anyway.
  if (!stopped_.load()) paused_.store(false);
}

}  // namespace tw::host
