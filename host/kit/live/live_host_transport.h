// The session's adapter over one live host of the core library.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "host/kit/live/live_clock.h"
#include "host/kit/live/live_host_exports.h"
#include "host/kit/live/live_video_sending.h"

namespace tw::host {

// Owns one live host handle and serialises every call on it under one lock, which stays
// held while send waits out a full command queue (up to 100 ms in 2 ms steps), so the
// frame sink's sends and the session's polls never interleave on the handle. All
// operations are safe to call from any thread. Releasing the object stops and destroys
// the live host.
class LiveHostTransport final : public LiveHostTransporting {
 public:
  static constexpr std::size_t kMaxConfigurationBytes = 131'072;
  static constexpr std::size_t kPollBufferBytes = 65'536;
  static constexpr std::chrono::milliseconds kSendDeadline{100};
  static constexpr std::chrono::milliseconds kSendRetryPause{2};

  // Fails with invalidConfiguration when the library's live host ABI is not 1, the
  // document is longer than 131,072 bytes, or the library refuses it.
  [[nodiscard]] static std::expected<std::unique_ptr<LiveHostTransport>, LiveVideoHostError> create(
      std::span<const std::uint8_t> configuration,
      std::shared_ptr<LiveClock> clock = steadyLiveClock(),
      LiveHostExports exports = coreLiveHostExports());

  ~LiveHostTransport() override;
  LiveHostTransport(const LiveHostTransport&) = delete;
  LiveHostTransport& operator=(const LiveHostTransport&) = delete;

  [[nodiscard]] std::expected<void, LiveSessionError> start() override;
  [[nodiscard]] std::expected<void, LiveSessionError> send(const LiveDictionary& command) override;
  // Writes the command straight into a buffer reused across frames; the bytes equal
  // those of send(videoFrameDictionary(frame)).
  [[nodiscard]] std::expected<void, LiveSessionError> sendVideoFrame(
      const LiveVideoFrameCommand& frame) override;
  [[nodiscard]] std::expected<std::optional<LiveDictionary>, LiveSessionError> poll() override;
  [[nodiscard]] std::expected<std::optional<LiveDictionary>, LiveSessionError> pollInput() override;
  void stop() override;

 private:
  LiveHostTransport(std::shared_ptr<LiveClock> clock, LiveHostExports exports);

  // Caller holds lock_.
  std::expected<void, LiveSessionError> sendLocked(const std::string& document);
  std::expected<std::optional<LiveDictionary>, LiveSessionError> pollLocked(std::uint32_t channel);

  std::shared_ptr<LiveClock> clock_;
  LiveHostExports exports_;
  std::mutex lock_;
  std::uint64_t handle_ = 0;
  std::string frameDocument_;             // reused by every "video_frame" command
  std::vector<std::uint8_t> pollBuffer_;  // kPollBufferBytes, reused by every poll
};

}  // namespace tw::host
