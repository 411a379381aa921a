/*
 * Serialises capture callbacks onto one worker thread. receive and captureEnded wrap their handler
 * in a job, queue it under queueMutex_ and wait for it to finish, while workerLoop pops jobs in
 * order and runs them. handleFrame turns a complete frame into a picture through pictureOf,
 * replaces the encoder when the picture's size differs from the current encoder's, encodes the
 * picture and hands the result to the sink. fail and handleCaptureEnded set ended_, and from then
 * on both handlers return at once. encoder_, ended_ and padded_ are used only by jobs on the
 * worker, and by the destructor after the join.
 */
#include "host/kit/encoder/hardware_encoding_capture_consumer.h"

#include <future>
#include <utility>

#include "host/kit/encoder/image_preparation.h"

namespace tw::host {

HardwareEncodingCaptureConsumer::HardwareEncodingCaptureConsumer(
    HardwareVideoEncoder::Configuration encoderTemplate, EncodedVideoSink sink,
    std::shared_ptr<VideoEncodingSessionFactory> factory)
    : template_(encoderTemplate),
      sink_(std::move(sink)),
      factory_(std::move(factory)),
      worker_([this] { workerLoop(); }) {}

HardwareEncodingCaptureConsumer::~HardwareEncodingCaptureConsumer() {
  {
    // stopping_ is set under the lock so that the worker's wait predicate sees it.
    std::lock_guard guard(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  worker_.join();
  // The worker is gone; its encoder is released here without a result to anyone.
  if (encoder_) (void)encoder_->finish();
}

void HardwareEncodingCaptureConsumer::workerLoop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(queueMutex_);
      // The worker wakes for a job or for stop. It returns only once the queue is empty, so jobs
      // queued before stopping still run and no caller blocked in runOnWorker is left waiting.
      queueChanged_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

void HardwareEncodingCaptureConsumer::runOnWorker(const std::function<void()>& job) {
  // A job started from the sink is already on the worker; queuing it there would deadlock, because
  // the worker would wait on its own future.
  if (std::this_thread::get_id() == worker_.get_id()) {
    job();  // called from the sink: already serialised
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard guard(queueMutex_);
    // Once destruction has begun, the job is skipped and the call returns without running it.
    if (stopping_) return;
    // The queued lambda refers to job and done on this stack frame; they stay alive because this
    // call waits on finished until set_value has run.
    queue_.emplace_back([&] {
      job();
      done.set_value();
    });
  }
  queueChanged_.notify_one();
  finished.wait();
}

void HardwareEncodingCaptureConsumer::receive(const CapturedWindowFrame& frame) {
  runOnWorker([&] { handleFrame(frame); });
}

void HardwareEncodingCaptureConsumer::captureEnded(WindowCaptureEndReason) {
  runOnWorker([&] { handleCaptureEnded(); });
}

void HardwareEncodingCaptureConsumer::handleFrame(const CapturedWindowFrame& frame) {
  // Only complete frames carry a new picture; idle, blank, suspended, started, stopped and
  // unknown frames have nothing to encode.
  if (ended_ || frame.status != CaptureFrameStatus::complete || !frame.pixelBuffer) return;

  const CapturePixelBuffer& buffer = *frame.pixelBuffer;
  const BgraImageView whole{buffer.pixels(), buffer.width(), buffer.height(), buffer.stride()};
  auto picture = pictureOf(whole, frame.size, buffer.scalesToFrameSize());
  if (!picture) return fail(picture.error());

  // A size change finishes the old encoder before a new one is made from template_, so the new
  // encoder starts with a key frame and its own configuration record. For example, 1281 × 720
  // content padded to 1282 × 720 replaces a 1280 × 720 encoder.
  if (!encoder_ || encoder_->configuration().width != picture->width ||
      encoder_->configuration().height != picture->height) {
    if (encoder_) {
      auto finished = encoder_->finish();
      encoder_.reset();
      // If draining the old encoder fails, that failure ends the consumer before any new encoder
      // is created.
      if (!finished) return fail(finished.error());
    }
    HardwareVideoEncoder::Configuration configuration = template_;
    configuration.width = picture->width;
    configuration.height = picture->height;
    auto created = HardwareVideoEncoder::create(configuration, *factory_);
    if (!created) return fail(created.error());
    encoder_ = std::move(*created);
  }

  auto encoded = encoder_->encode(*picture, frame.presentationTimeMicroseconds);
  if (!encoded) return fail(encoded.error());
  // If the sink calls receive from here, that call runs inline on this thread.
  sink_(std::move(*encoded));
}

std::expected<ScaledImageView, HardwareVideoEncoderError>
HardwareEncodingCaptureConsumer::pictureOf(const BgraImageView& whole, CaptureSize size,
                                           bool scaled) {
  if (!scaled) {
    // Unscaled path: crop to the content size, then pad; padded_ keeps its allocation while the
    // padded size stays the same.
    auto cropped = cropToContent(whole, size.width, size.height);
    if (!cropped) return std::unexpected(cropped.error());
    auto padded = padToEvenDimensions(*cropped, padded_);
    if (!padded) return std::unexpected(padded.error());
    return ScaledImageView::unscaled(*padded);
  }
  // The whole image, scaled while it is converted; an odd requested size is rounded up to
  // the even one the encoder needs rather than padded, so no pass copies the pixels.
  if (!whole.isUsable() || whole.width > kMaxEncodedDimension ||
      whole.height > kMaxEncodedDimension || size.width < 1 || size.height < 1 ||
      size.width > kMaxEncodedDimension || size.height > kMaxEncodedDimension) {
    return std::unexpected(HardwareVideoEncoderError::invalidFrame);
  }
  // Example: a requested 1279 × 719 becomes 1280 × 720, while even sizes pass through unchanged.
  return ScaledImageView{whole, size.width + size.width % 2, size.height + size.height % 2};
}

void HardwareEncodingCaptureConsumer::fail(HardwareVideoEncoderError error) {
  // ended_ is set first, so a reentrant call from the sink below is ignored. Any error from
  // finishing is discarded, and the sink receives only the error passed in.
  ended_ = true;
  if (encoder_) {
    (void)encoder_->finish();
    encoder_.reset();
  }
  sink_(std::unexpected(error));
}

void HardwareEncodingCaptureConsumer::handleCaptureEnded() {
  if (ended_) return;
  ended_ = true;
  if (!encoder_) return;
  auto finished = encoder_->finish();
  encoder_.reset();
  // A drain failure at the end reaches the sink as encodingFailed; a clean finish sends nothing.
  if (!finished) sink_(std::unexpected(HardwareVideoEncoderError::encodingFailed));
}

}  // namespace tw::host
