// The roles through which a live session reaches its live host: sending commands, and
// (for the session itself) starting, polling and stopping it.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "host/kit/live/live_video_host_error.h"

namespace tw::host {

// A command or event document as a dictionary: a JSON object from text keys to values.
using LiveDictionary = nlohmann::json;

// The members of one "video_frame" command; `data` holds the 4-byte length-prefixed NAL
// units and is borrowed for the duration of the send.
struct LiveVideoFrameCommand {
  std::string_view sessionID;
  std::uint64_t sequence = 0;
  std::uint64_t presentationTimeMicroseconds = 0;
  bool keyFrame = false;
  std::span<const std::uint8_t> data;
};

// The dictionary form of a "video_frame" command (64-bit values as decimal text, data in
// standard Base64 with padding).
[[nodiscard]] LiveDictionary videoFrameDictionary(const LiveVideoFrameCommand& frame);

class LiveVideoSending {
 public:
  virtual ~LiveVideoSending() = default;
  // Safe to call from any thread.
  [[nodiscard]] virtual std::expected<void, LiveSessionError> send(
      const LiveDictionary& command) = 0;
  // Sends the "video_frame" command; the default writes its dictionary and sends that. A
  // transport may write the same bytes directly instead.
  [[nodiscard]] virtual std::expected<void, LiveSessionError> sendVideoFrame(
      const LiveVideoFrameCommand& frame) {
    return send(videoFrameDictionary(frame));
  }
};

class LiveHostTransporting : public LiveVideoSending {
 public:
  [[nodiscard]] virtual std::expected<void, LiveSessionError> start() = 0;
  // One event of the control channel (terminal events first), or nullopt when none waits.
  [[nodiscard]] virtual std::expected<std::optional<LiveDictionary>, LiveSessionError> poll() = 0;
  // One event of the input channel, or nullopt when none waits.
  [[nodiscard]] virtual std::expected<std::optional<LiveDictionary>, LiveSessionError>
  pollInput() = 0;
  // Never fails; may be called in any state and more than once.
  virtual void stop() = 0;
};

}  // namespace tw::host
