/*
 * Tests HardwareEncodingCaptureConsumer against the scripted FakeFactory. Captured frames go
 * through receive into fake sessions, whose shared FakeScript records each size opened, each
 * encode call with its image, and each finish; the sink appends every result to a SinkLog. The
 * fixture holds the script and the log as shared pointers, and make() binds whichever ones are
 * current. A test that replaces either of them must therefore call make() afterwards. The tests
 * cover crop and even padding, scaling, frames that carry no picture, a new encoder on a size
 * change, single error reports, and behaviour after capture ends.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "host/kit/encoder/hardware_encoding_capture_consumer.h"
#include "tests/host/encoder/fake_encoding_session.h"

namespace tw::host {
namespace {

using testing::FakeFactory;
using testing::FakeScript;
using E = HardwareVideoEncoderError;

// The sink appends under the mutex. One test checks that the sink runs on a different thread from
// the test body. threads records the calling thread for each result, in the same order as results.
struct SinkLog {
  std::mutex mutex;
  std::vector<EncodedVideoResult> results;
  std::vector<std::thread::id> threads;
};

// A buffer whose every pixel is (x, y, 7, 0x80): each pixel names its position, and the
// alpha tells copied pixels from padding.
CapturePixelBufferRef buffer(std::int32_t width, std::int32_t height, bool scaled = false) {
  // The buffer is acquired at its full size. The frame built from it may announce smaller content,
  // which the consumer crops to.
  CapturePixelBufferPool pool;
  auto made = pool.acquire(width, height);
  // True marks a buffer that the consumer passes whole to the session together with a target size,
  // instead of cropping it.
  made->setScalesToFrameSize(scaled);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // Each pixel is four bytes, and rows are addressed by stride rather than by width times
      // four, because the pool's rows may be longer.
      std::uint8_t* p = made->mutablePixels() + y * made->stride() + x * 4;
      // The cast keeps the low byte, so x = 1000 is stored as 1000 & 0xFF = 232. The checks at
      // column 1000 rely on this.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 0x80;
    }
  }
  return made;
}

// size is the content size, which may be smaller than the pixel buffer. The time is in
// microseconds and must rise from frame to frame.
CapturedWindowFrame frame(std::uint64_t time, CapturePixelBufferRef pixels, std::int32_t width,
                          std::int32_t height,
                          CaptureFrameStatus status = CaptureFrameStatus::complete) {
  CapturedWindowFrame f;
  f.presentationTimeMicroseconds = time;
  f.size = {width, height};
  f.status = status;
  f.pixelBuffer = std::move(pixels);
  return f;
}

class ConsumerTest : public ::testing::Test {
 protected:
  HardwareEncodingCaptureConsumer make() {
    // The configuration's width and height are zero. The sizes actually opened come from each
    // frame, as script->opened shows.
    return HardwareEncodingCaptureConsumer(
        {HardwareVideoCodec::h264, 0, 0, 60, 6'000'000, 60},
        [log = log](EncodedVideoResult result) {
          std::lock_guard guard(log->mutex);
          log->results.push_back(std::move(result));
          log->threads.push_back(std::this_thread::get_id());
        },
        std::make_shared<FakeFactory>(script));
  }

  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
};

// Content of 1001 × 601 inside a 1200 × 700 buffer is rounded up to the even size 1002 × 602. That
// is the size opened, encoded and reported.
TEST_F(ConsumerTest, CropsToContentAndPadsToEvenWithOpaqueBlack) {
  auto consumer = make();
  consumer.receive(frame(100, buffer(1200, 700), 1001, 601));
  ASSERT_EQ(script->opened, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1002, 602}}));
  ASSERT_EQ(script->encodes.size(), 1u);
  const BgraImage& image = script->encodes[0].image;
  ASSERT_EQ(image.width(), 1002);
  ASSERT_EQ(image.height(), 602);
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = image.data() + y * image.stride() + x * 4;
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  using Px = std::array<std::uint8_t, 4>;
  const Px black = {0, 0, 0, 0xFF};
  EXPECT_EQ(pixel(0, 0), (Px{0, 0, 7, 0x80}));
  // The last content pixel carries its own coordinates, reduced to one byte.
  EXPECT_EQ(pixel(1000, 600), (Px{1000 & 0xFF, 600 & 0xFF, 7, 0x80}));
  // Column 1001 and row 601 lie outside the content. They must be opaque black with alpha 0xFF,
  // not the buffer's neighbouring pixels, whose alpha is 0x80.
  for (int y : {0, 300, 600, 601}) EXPECT_EQ(pixel(1001, y), black) << "right column, row " << y;
  for (int x : {0, 500, 1000}) EXPECT_EQ(pixel(x, 601), black) << "bottom row, column " << x;

  // The result is checked straight after receive returns, so it must already be in the log by
  // then.
  ASSERT_EQ(log->results.size(), 1u);
  ASSERT_TRUE(log->results[0].has_value());
  EXPECT_EQ(log->results[0]->width, 1002);
  EXPECT_EQ(log->results[0]->height, 602);
  EXPECT_EQ(log->results[0]->presentationTimeMicroseconds, 100u);
  EXPECT_NE(log->threads[0], std::this_thread::get_id()) << "the sink runs on the worker";
}

TEST_F(ConsumerTest, FrameAtAnotherResolutionIsScaledWhileConvertingNotCopied) {
  auto consumer = make();
  // The window is 1920 × 1080; the tablet asked for 1281 × 719.
  consumer.receive(frame(1, buffer(1920, 1080, true), 1281, 719));
  ASSERT_EQ(script->opened, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1282, 720}}));
  ASSERT_EQ(script->encodes.size(), 1u);
  // The session gets the whole window's image and the picture size to scale it to.
  EXPECT_EQ(script->encodes[0].width, 1282);
  EXPECT_EQ(script->encodes[0].height, 720);
  EXPECT_EQ(script->encodes[0].image.width(), 1920);
  EXPECT_EQ(script->encodes[0].image.height(), 1080);
  ASSERT_EQ(log->results.size(), 1u);
  ASSERT_TRUE(log->results[0].has_value());
  EXPECT_EQ(log->results[0]->width, 1282);
  EXPECT_EQ(log->results[0]->height, 720);

  // Back at the window's own size the content is cropped as before, with a new encoder.
  consumer.receive(frame(2, buffer(1920, 1080), 1920, 1080));
  ASSERT_EQ(script->opened.size(), 2u);
  EXPECT_EQ(script->encodes[1].image.width(), 1920);
}

TEST_F(ConsumerTest, FramesWithoutANewPictureProduceNothing) {
  auto consumer = make();
  std::uint64_t time = 1;
  // Each status except complete is sent once. The time still rises for every frame, so the
  // complete frame at the end is not refused as a repeated timestamp.
  for (auto status : kAllCaptureFrameStatuses) {
    if (status == CaptureFrameStatus::complete) continue;
    consumer.receive(frame(time++, buffer(64, 64), 64, 64, status));
  }
  // A complete frame without a pixel buffer must also produce nothing.
  consumer.receive(frame(time++, nullptr, 64, 64));
  EXPECT_TRUE(script->opened.empty());
  EXPECT_TRUE(log->results.empty());

  consumer.receive(frame(time++, buffer(64, 64), 64, 64));
  EXPECT_EQ(log->results.size(), 1u) << "the consumer is still working";
}

TEST_F(ConsumerTest, ASizeChangeMakesANewEncoderAndAKeyFrame) {
  auto consumer = make();
  // 640 × 480 twice shares one encoder. Content of 799 × 600 rounds up to 800 × 600, so a new
  // encoder is opened, and the 800 × 600 frame that follows reuses it.
  consumer.receive(frame(1, buffer(640, 480), 640, 480));
  consumer.receive(frame(2, buffer(640, 480), 640, 480));
  consumer.receive(frame(3, buffer(800, 600), 799, 600));
  consumer.receive(frame(4, buffer(800, 600), 800, 600));
  EXPECT_EQ(script->opened,
            (std::vector<std::pair<std::int32_t, std::int32_t>>{{640, 480}, {800, 600}}));
  EXPECT_EQ(script->finishes, 1) << "the old encoder is finished";
  ASSERT_EQ(log->results.size(), 4u);
  std::vector<bool> keys;
  for (const auto& result : log->results) {
    ASSERT_TRUE(result.has_value());
    keys.push_back(result->isKeyFrame);
  }
  // The fake marks a packet as key only when a key frame is forced. The pattern therefore shows
  // the consumer forcing one on the first picture of each new encoder.
  EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
  // The first packet from the new encoder carries a fresh codec configuration.
  EXPECT_FALSE(log->results[2]->codecConfiguration.empty());
}

TEST_F(ConsumerTest, TheFirstFailureIsReportedOnceAndEndsTheConsumer) {
  struct Case {
    const char* name;
    std::function<void(FakeScript&)> arrange;
    CapturedWindowFrame first;
    E error;
  };
  // A 65-pixel content width in a 64-pixel buffer is an invalid frame, and so is a content width
  // of 0.
  const Case cases[] = {
      {"no compressor", [](FakeScript& s) { s.openFailure = E::hardwareUnavailable; },
       frame(1, buffer(64, 64), 64, 64), E::hardwareUnavailable},
      {"content larger than the image", [](FakeScript&) {}, frame(1, buffer(64, 64), 65, 64),
       E::invalidFrame},
      {"empty content", [](FakeScript&) {}, frame(1, buffer(64, 64), 0, 64), E::invalidFrame},
      {"compressor fails", [](FakeScript& s) { s.encodeFailure = E::encodingFailed; },
       frame(1, buffer(64, 64), 64, 64), E::encodingFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script and log for each case, created before make() so that the new consumer and its
    // sink bind to them.
    script = std::make_shared<FakeScript>();
    log = std::make_shared<SinkLog>();
    c.arrange(*script);
    auto consumer = make();
    consumer.receive(c.first);
    // The failures are cleared before the second frame. Silence afterwards then shows that the
    // consumer stays ended, not that the fake keeps failing.
    script->openFailure.reset();
    script->encodeFailure.reset();
    consumer.receive(frame(2, buffer(64, 64), 64, 64));
    consumer.captureEnded(WindowCaptureEndReason::stopped);
    // A single result across both frames and the end of capture means the failure was reported
    // once and nothing followed it.
    ASSERT_EQ(log->results.size(), 1u);
    ASSERT_FALSE(log->results[0].has_value());
    EXPECT_EQ(log->results[0].error(), c.error);
  }
}

TEST_F(ConsumerTest, EqualTimestampsEndTheConsumerWithNonMonotonicTimestamp) {
  auto consumer = make();
  consumer.receive(frame(10, buffer(64, 64), 64, 64));
  // The repeated timestamp 10 fails. The later frame at 11 still produces nothing, because the
  // failure ended the consumer, and the open encoder was finished once.
  consumer.receive(frame(10, buffer(64, 64), 64, 64));
  consumer.receive(frame(11, buffer(64, 64), 64, 64));
  ASSERT_EQ(log->results.size(), 2u);
  ASSERT_FALSE(log->results[1].has_value());
  EXPECT_EQ(log->results[1].error(), E::nonMonotonicTimestamp);
  EXPECT_EQ(script->finishes, 1);
}

TEST_F(ConsumerTest, AfterCaptureEndedNothingIsProduced) {
  auto consumer = make();
  consumer.receive(frame(1, buffer(64, 64), 64, 64));
  // Ending capture finishes the encoder. The frame received afterwards is neither encoded nor
  // reported, and the second end adds nothing.
  consumer.captureEnded(WindowCaptureEndReason::windowUnavailable);
  EXPECT_EQ(script->finishes, 1);
  consumer.receive(frame(2, buffer(64, 64), 64, 64));
  consumer.captureEnded(WindowCaptureEndReason::stopped);
  EXPECT_EQ(log->results.size(), 1u);
  EXPECT_EQ(script->encodes.size(), 1u);
}

TEST_F(ConsumerTest, AFailingFinishAtCaptureEndIsReported) {
  script->finishFails = true;
  auto consumer = make();
  // No frame was received, so no session exists, finishFails never comes into play and nothing is
  // logged.
  consumer.captureEnded(WindowCaptureEndReason::stopped);  // no encoder: nothing to report
  EXPECT_TRUE(log->results.empty());

  // The log is replaced before make() so that the second consumer's results start from an empty
  // log.
  log = std::make_shared<SinkLog>();
  auto second = make();
  second.receive(frame(1, buffer(64, 64), 64, 64));
  // The first result is the encoded frame. The second is the finish failure, which the fake
  // reports as encodingFailed.
  second.captureEnded(WindowCaptureEndReason::sessionEnded);
  ASSERT_EQ(log->results.size(), 2u);
  ASSERT_FALSE(log->results[1].has_value());
  EXPECT_EQ(log->results[1].error(), E::encodingFailed);
}

}  // namespace
}  // namespace tw::host
