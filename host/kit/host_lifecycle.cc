/*
 * Guards the core runtime's start and stop with one flag under one mutex. It logs a line before
 * each call and another after success. started_ changes only after the core runtime agrees, so a
 * failed call leaves the state as it was.
 */
#include "host/kit/host_lifecycle.h"

#include <utility>

namespace tw::host {
namespace {

constexpr std::string_view kStarting = "Starte Tellwind Core Runtime";
constexpr std::string_view kStopping = "Stoppe Tellwind Core Runtime";

}  // namespace

HostLifecycle::HostLifecycle(std::shared_ptr<CoreRuntimeManaging> coreRuntime,
                             std::shared_ptr<HostLogging> logger)
    : coreRuntime_(std::move(coreRuntime)), logger_(std::move(logger)) {}

HostLifecycle::~HostLifecycle() {
  // The lock keeps teardown from overlapping a start or stop still running on another thread.
  std::lock_guard guard(lock_);
  // A failing stop cannot be reported from here; it is dropped without a line.
  if (started_) (void)stopLocked();
}

std::expected<void, EngineBridgeError> HostLifecycle::start() {
  std::lock_guard guard(lock_);
  // A second start is refused here, before any log line or core call.
  if (started_) return std::unexpected(EngineBridgeError::alreadyRunning);
  logger_->info(kStarting);
  if (auto ok = coreRuntime_->start(); !ok) return ok;
  started_ = true;
  logger_->info("Host gestartet");
  return {};
}

std::expected<void, EngineBridgeError> HostLifecycle::stop() {
  std::lock_guard guard(lock_);
  if (!started_) return {};
  return stopLocked();
}

// Expects the caller to hold lock_; stop and the destructor both take it first. A failed stop
// leaves started_ true so it can be retried.
std::expected<void, EngineBridgeError> HostLifecycle::stopLocked() {
  logger_->info(kStopping);
  if (auto ok = coreRuntime_->stop(); !ok) return ok;
  started_ = false;
  logger_->info("Host gestoppt");
  return {};
}

}  // namespace tw::host
