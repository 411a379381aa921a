// The capture consumer that turns a window's frames into compressed video for a sink.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/kit/capture/window_capture_consuming.h"
#include "host/kit/encoder/bgra_image.h"
#include "host/kit/encoder/encoded_video_frame.h"
#include "host/kit/encoder/hardware_video_encoder.h"

namespace tw::host {

// Crops each complete frame to its content size, pads it to even dimensions with opaque
// black, keeps one encoder whose size follows the frames (a new size gives a new encoder,
// a key frame and a new configuration record) and hands every result to the sink.
//
// receive and captureEnded may be called from any thread; each blocks until the consumer's
// own worker thread has handled it. The sink is called only on that worker thread, once per
// result, in order. The first failure goes to the sink and ends the consumer, as does
// captureEnded; from then on everything is ignored. The sink may call receive/captureEnded
// (they then run inline) but must not drop the last reference to the consumer: its
// destructor joins the worker thread the sink runs on.
class HardwareEncodingCaptureConsumer final : public WindowCaptureConsuming {
 public:
  // `encoderTemplate` gives codec, frame rate, bit rate and key frame interval of every
  // encoder; its width and height are placeholders.
  HardwareEncodingCaptureConsumer(HardwareVideoEncoder::Configuration encoderTemplate,
                                  EncodedVideoSink sink,
                                  std::shared_ptr<VideoEncodingSessionFactory> factory);
  ~HardwareEncodingCaptureConsumer() override;
  HardwareEncodingCaptureConsumer(const HardwareEncodingCaptureConsumer&) = delete;
  HardwareEncodingCaptureConsumer& operator=(const HardwareEncodingCaptureConsumer&) = delete;

  void receive(const CapturedWindowFrame& frame) override;
  void captureEnded(WindowCaptureEndReason reason) override;

 private:
  // Runs the job on the worker thread and waits for it.
  void runOnWorker(const std::function<void()>& job);
  void workerLoop();

  void handleFrame(const CapturedWindowFrame& frame);
  // What a frame is encoded from: its content cropped and padded to even dimensions, or, for
  // a frame to be scaled, the whole image at the frame's size rounded up to even.
  std::expected<ScaledImageView, HardwareVideoEncoderError> pictureOf(const BgraImageView& whole,
                                                                      CaptureSize size,
                                                                      bool scaled);
  void handleCaptureEnded();
  void fail(HardwareVideoEncoderError error);

  const HardwareVideoEncoder::Configuration template_;
  const EncodedVideoSink sink_;
  const std::shared_ptr<VideoEncodingSessionFactory> factory_;

  // Worker state.
  std::unique_ptr<HardwareVideoEncoder> encoder_;
  bool ended_ = false;
  BgraImage padded_;  // reused while the size stays

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tw::host
