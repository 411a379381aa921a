/*
 * Collects the capture service's frames under one mutex. Each frame is counted, its status is
 * recorded and a line is appended to frames.tsv. The first complete frame with pixels for a target
 * name not yet completed is saved as a PNG under that name. The probe switches the target between
 * stages and polls hasCompleted, frameCount and statusSummary.
 */
#include "host/app/probes/manual_capture_consumer.h"

#include "host/app/probes/png_writer.h"
#include "host/app/probes/probe_files.h"

namespace tw::app {

ManualCaptureConsumer::ManualCaptureConsumer(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

// Tab-separated: sequence, presentation time, width x height, sizeChanged, status text. For
// example, frame 7 at 800 by 600 without a size change gives
// "7\t<time>\t800x600\tfalse\t<status>\n".
std::string frameLine(const host::CapturedWindowFrame& frame) {
  return std::to_string(frame.sequence) + '\t' +
         std::to_string(frame.presentationTimeMicroseconds) + '\t' +
         std::to_string(frame.size.width) + 'x' + std::to_string(frame.size.height) + '\t' +
         (frame.sizeChanged ? "true" : "false") + '\t' +
         std::string(host::captureFrameStatusText(frame.status)) + '\n';
}

void ManualCaptureConsumer::receive(const host::CapturedWindowFrame& frame) {
  std::lock_guard guard(lock_);
  ++frameCount_;
  statuses_.push_back(frame.status);
  (void)appendToFile(directory_ / "frames.tsv", frameLine(frame));
  // Incomplete frames, frames without pixels and targets already saved are only logged; the file's
  // append result is ignored.
  if (frame.status != host::CaptureFrameStatus::complete || !frame.pixelBuffer ||
      completedTargets_.contains(targetName_)) {
    return;
  }
  const auto& buffer = *frame.pixelBuffer;
  const auto stride = static_cast<std::size_t>(buffer.stride());
  // The view spans stride × height bytes of the buffer; writePng checks these sizes before
  // touching them.
  const BgraImageView image{buffer.width(),
                            buffer.height(),
                            stride,
                            {buffer.pixels(), stride * static_cast<std::size_t>(buffer.height())}};
  // A failed picture is tried again with the next complete frame.
  if (writePng(directory_ / targetName_, image)) completedTargets_.insert(targetName_);
}

void ManualCaptureConsumer::captureEnded(host::WindowCaptureEndReason reason) {
  std::lock_guard guard(lock_);
  endReasons_.push_back(reason);
}

void ManualCaptureConsumer::setTargetName(std::string name) {
  std::lock_guard guard(lock_);
  targetName_ = std::move(name);
}

bool ManualCaptureConsumer::hasCompleted(const std::string& name) {
  std::lock_guard guard(lock_);
  return completedTargets_.contains(name);
}

std::int64_t ManualCaptureConsumer::frameCount() {
  std::lock_guard guard(lock_);
  return frameCount_;
}

// statuses_ holds one entry per received frame, so an index is a frame count. A negative `since`
// counts from 0, and one past the end gives all zeros. Every status appears, even with count 0.
std::string ManualCaptureConsumer::statusSummary(std::int64_t since) {
  std::lock_guard guard(lock_);
  std::string summary;
  for (const auto status : host::kAllCaptureFrameStatuses) {
    std::size_t count = 0;
    for (auto index = static_cast<std::size_t>(std::max<std::int64_t>(since, 0));
         index < statuses_.size(); ++index) {
      if (statuses_[index] == status) ++count;
    }
    if (!summary.empty()) summary += '\t';
    summary += std::string(host::captureFrameStatusText(status)) + '=' + std::to_string(count);
  }
  return summary;
}

}  // namespace tw::app
