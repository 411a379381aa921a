// Writes the received stream into an MP4 file as it arrives, without re-encoding: one video
// track (avc1 / hvc1) whose sample entry carries the stream's decoder configuration record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "client/session/viewer_session.h"

namespace tw::client {

class Mp4Recorder {
 public:
  // Creates the file and writes its header.
  [[nodiscard]] static std::expected<std::unique_ptr<Mp4Recorder>, std::string> open(
      const std::string& path, const VideoConfiguration& configuration);
  // Finishes the file if finish() was not called (errors are then lost).
  ~Mp4Recorder();
  Mp4Recorder(const Mp4Recorder&) = delete;
  Mp4Recorder& operator=(const Mp4Recorder&) = delete;

  // Times count from the first frame written. Frames whose time does not increase are skipped.
  [[nodiscard]] std::expected<void, std::string> write(const EncodedFrame& frame);
  // Writes the index; the file is complete only after this succeeded.
  [[nodiscard]] std::expected<void, std::string> finish();
  [[nodiscard]] std::uint64_t framesWritten() const { return frames_; }

 private:
  struct State;
  explicit Mp4Recorder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::uint64_t frames_ = 0;
};

}  // namespace tw::client
