/*
 * Wraps one live host handle of the core library behind the session's transport interface. create
 * checks the ABI version and the document size, then asks the library for a handle, and the
 * destructor stops and destroys that handle. Every later call takes lock_ before it touches the
 * handle, so send retries and polls that read into the shared buffer never interleave. Sends turn
 * a busy status into short retries until a deadline. Polls turn "no event" into an empty optional
 * and parse any other event as a JSON object.
 */
#include "host/kit/live/live_host_transport.h"

#include "host/kit/live/live_json.h"

namespace tw::host {
namespace {

constexpr std::uint32_t kStatusOK = 0;
constexpr std::uint32_t kStatusNoEvent = 1;
constexpr std::uint32_t kStatusBusy = 6;
constexpr std::uint32_t kControlChannel = 0;
constexpr std::uint32_t kInputChannel = 1;

// Views the string's characters as the byte pointer the library's send takes, without copying
// them.
const std::uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

LiveHostTransport::LiveHostTransport(std::shared_ptr<LiveClock> clock, LiveHostExports exports)
    : clock_(std::move(clock)), exports_(exports), pollBuffer_(kPollBufferBytes) {}

std::expected<std::unique_ptr<LiveHostTransport>, LiveVideoHostError> LiveHostTransport::create(
    std::span<const std::uint8_t> configuration, std::shared_ptr<LiveClock> clock,
    LiveHostExports exports) {
  // The ABI is checked first, so a library with another version is never asked to create a host.
  if (exports.abiVersion() != 1) return std::unexpected(LiveVideoHostError::invalidConfiguration);
  if (configuration.size() > kMaxConfigurationBytes) {
    return std::unexpected(LiveVideoHostError::invalidConfiguration);
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<LiveHostTransport> transport(new LiveHostTransport(std::move(clock), exports));
  // handle_ stays 0 until the library hands out a handle; a transport dropped after a refused
  // create reaches the destructor with handle 0 and calls nothing.
  alignas(8) std::uint64_t handle = 0;
  if (exports.create(configuration.data(), configuration.size(), &handle) != kStatusOK) {
    return std::unexpected(LiveVideoHostError::invalidConfiguration);
  }
  transport->handle_ = handle;
  return transport;
}

LiveHostTransport::~LiveHostTransport() {
  // Only a handle that create obtained is stopped and then destroyed, in that order.
  if (handle_ == 0) return;
  exports_.stop(handle_);
  exports_.destroy(handle_);
}

std::expected<void, LiveSessionError> LiveHostTransport::start() {
  std::lock_guard guard(lock_);
  if (exports_.start(handle_) != kStatusOK) {
    return std::unexpected(LiveVideoHostError::transportFailed);
  }
  return {};
}

void LiveHostTransport::stop() {
  std::lock_guard guard(lock_);
  if (handle_ != 0) exports_.stop(handle_);
}

std::expected<void, LiveSessionError> LiveHostTransport::send(const LiveDictionary& command) {
  // The document is written before the lock is taken, so JSON writing never holds up a concurrent
  // poll or frame send.
  auto document = writeLiveDocument(command);
  if (!document) return std::unexpected(document.error());
  std::lock_guard guard(lock_);
  return sendLocked(*document);
}

std::expected<void, LiveSessionError> LiveHostTransport::sendVideoFrame(
    const LiveVideoFrameCommand& frame) {
  std::lock_guard guard(lock_);
  // frameDocument_ is shared by every frame, so it is rewritten only while the lock is held.
  auto written = writeVideoFrameCommand(frameDocument_, frame);
  if (!written) return std::unexpected(written.error());
  return sendLocked(frameDocument_);
}

std::expected<void, LiveSessionError> LiveHostTransport::sendLocked(const std::string& document) {
  // Example: with the 100 ms deadline and 2 ms pauses, a queue that stays busy is tried roughly 50
  // times before transportFailed; any status other than OK or busy fails at once.
  const auto deadline = clock_->now() + kSendDeadline;
  for (;;) {
    const std::uint32_t status = exports_.send(handle_, bytesOf(document), document.size());
    if (status == kStatusOK) return {};
    // A full command queue drains as the worker sends; anything else will not change.
    if (status != kStatusBusy || clock_->now() >= deadline) {
      return std::unexpected(LiveVideoHostError::transportFailed);
    }
    clock_->sleepFor(kSendRetryPause);
  }
}

std::expected<std::optional<LiveDictionary>, LiveSessionError> LiveHostTransport::poll() {
  std::lock_guard guard(lock_);
  return pollLocked(kControlChannel);
}

std::expected<std::optional<LiveDictionary>, LiveSessionError> LiveHostTransport::pollInput() {
  std::lock_guard guard(lock_);
  return pollLocked(kInputChannel);
}

std::expected<std::optional<LiveDictionary>, LiveSessionError> LiveHostTransport::pollLocked(
    std::uint32_t channel) {
  // The library writes the event's length here; it is checked against the buffer size before it is
  // used, so a bad length never reads past the buffer.
  alignas(8) std::uint64_t length = 0;
  const std::uint32_t status =
      exports_.poll(handle_, channel, pollBuffer_.data(), pollBuffer_.size(), &length);
  if (status == kStatusNoEvent) return std::optional<LiveDictionary>();
  // Status 2 (an event above 64 KiB, left queued by the library) is a failure like any other.
  if (status != kStatusOK || length > pollBuffer_.size()) {
    return std::unexpected(LiveVideoHostError::transportFailed);
  }
  // Only the first `length` bytes of the reused buffer are parsed; bytes left over from an
  // earlier, longer event are ignored.
  auto event =
      readLiveDocument(std::string_view(reinterpret_cast<const char*>(pollBuffer_.data()), length));
  if (!event) return std::unexpected(event.error());
  // A well-formed value that is not an object, such as an array, still fails, because callers look
  // up members in it.
  if (!event->is_object()) return std::unexpected(LiveVideoHostError::transportFailed);
  return std::optional<LiveDictionary>(std::move(*event));
}

}  // namespace tw::host
