// Where a session's encoder results go: announcements and frames to the live host.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/kit/encoder/encoded_video_frame.h"
#include "host/kit/host_logging.h"
#include "host/kit/live/live_video_host_error.h"
#include "host/kit/live/live_video_sending.h"

namespace tw::host {

// One per selected window. receive runs on the encoder consumer's delivery thread and
// sends synchronously under the sink's lock, so results go out in the order they arrive,
// sequence numbers are dense from 0, and a full media queue holds the encoder back. The
// first failure latches a phase and closes the sink; the session reads the latch from
// its own thread.
class LiveEncodedFrameSink {
 public:
  static constexpr std::int32_t kMaxDimension = 4096;

  LiveEncodedFrameSink(std::shared_ptr<LiveVideoSending> transport, std::string sessionID,
                       std::shared_ptr<HostLogging> logger);

  // Never fails; a failure is latched instead. Results after closing are dropped.
  void receive(const EncodedVideoResult& result);

  [[nodiscard]] std::optional<LiveVideoFailurePhase> failure();
  [[nodiscard]] bool isClosed();
  void close();
  // Latches `phase` unless a phase is latched already, and closes.
  void fail(LiveVideoFailurePhase phase);

  [[nodiscard]] const std::string& sessionID() const { return sessionID_; }

 private:
  struct Dimensions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
  };

  // Caller holds lock_.
  void receiveFrame(const EncodedVideoFrame& frame);
  void failLocked(std::string_view logLine);

  const std::shared_ptr<LiveVideoSending> transport_;
  const std::string sessionID_;
  const std::shared_ptr<HostLogging> logger_;
  std::mutex lock_;
  std::uint64_t sequence_ = 0;
  std::optional<Dimensions> dimensions_;
  std::optional<ByteString> codecConfiguration_;
  std::optional<LiveVideoFailurePhase> failure_;
  bool closed_ = false;
};

}  // namespace tw::host
