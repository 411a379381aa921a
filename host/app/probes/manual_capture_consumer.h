// The capture probe's consumer: every frame counted and logged to "frames.tsv", the first
// complete frame of each stage saved as a picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/kit/capture/window_capture_consuming.h"

namespace tw::app {

// One lock serialises frame reception and the probe's reads and its change of the target,
// so each check sees a consistent state. File failures never stop the capture.
class ManualCaptureConsumer final : public host::WindowCaptureConsuming {
 public:
  explicit ManualCaptureConsumer(std::filesystem::path directory);

  void receive(const host::CapturedWindowFrame& frame) override;
  void captureEnded(host::WindowCaptureEndReason reason) override;

  void setTargetName(std::string name);
  [[nodiscard]] bool hasCompleted(const std::string& name);
  [[nodiscard]] std::int64_t frameCount();
  // For every status in code order: its word, "=", the number of frames since `since`,
  // joined by tabs.
  [[nodiscard]] std::string statusSummary(std::int64_t since);

 private:
  const std::filesystem::path directory_;
  std::mutex lock_;
  std::string targetName_ = "capture-visible.png";
  std::set<std::string> completedTargets_;
  std::vector<host::CaptureFrameStatus> statuses_;
  std::int64_t frameCount_ = 0;
  std::vector<host::WindowCaptureEndReason> endReasons_;
};

// The line of "frames.tsv" for a frame, with its line feed.
[[nodiscard]] std::string frameLine(const host::CapturedWindowFrame& frame);

}  // namespace tw::app
