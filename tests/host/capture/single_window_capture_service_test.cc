// The capture service against fake discovery, streams and consumer: generations, start
// steps, numbering, time stamps, end reasons.
#include "host/kit/capture/single_window_capture_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/kit/capture/ordered_capture_event_forwarder.h"
#include "tests/host/capture/capture_fakes.h"

namespace tw::host {
namespace {

using testing::FakeDiscovery;
using testing::FakeStream;
using testing::FakeStreamFactory;
using testing::Gate;
using testing::RecordingConsumer;

// Members are initialised in declaration order, so gate, discovery and factory exist before the
// service is created from them.
struct Fixture {
  Gate gate;
  std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
  std::shared_ptr<FakeStreamFactory> factory = std::make_shared<FakeStreamFactory>();
  std::shared_ptr<SingleWindowCaptureService> service =
      SingleWindowCaptureService::create(gate.gate(), discovery, factory);
  std::shared_ptr<RecordingConsumer> consumer = std::make_shared<RecordingConsumer>();
  // Always the newest stream the factory made, so after a restart it refers to the new stream.
  FakeStream& stream() { return *factory->streams.back(); }
};

TEST(SingleWindowCaptureService, NumbersFramesAndMarksSizeChanges) {
  Fixture f;
  ASSERT_TRUE(f.service->start("id", f.consumer));
  EXPECT_TRUE(f.service->isCapturing());
  // One at a time: the forwarder keeps only the newest three while the consumer works.
  f.stream().frame(100, {640, 480});
  ASSERT_TRUE(f.consumer->waitFrames(1));
  f.stream().frame(200, {640, 480});
  ASSERT_TRUE(f.consumer->waitFrames(2));
  f.stream().frame(300, {800, 480});
  ASSERT_TRUE(f.consumer->waitFrames(3));
  f.stream().frame(400, {800, 480}, CaptureFrameStatus::suspended);
  ASSERT_TRUE(f.consumer->waitFrames(4));
  const auto& frames = f.consumer->frames;
  EXPECT_EQ(frames[0].sequence, 0u);
  // The first frame counts as a size change, since there is no earlier size; 640x480 to 800x480 is
  // the next one.
  EXPECT_TRUE(frames[0].sizeChanged);
  EXPECT_EQ(frames[1].sequence, 1u);
  EXPECT_FALSE(frames[1].sizeChanged);
  EXPECT_TRUE(frames[2].sizeChanged);
  EXPECT_EQ(frames[2].size, (CaptureSize{800, 480}));
  EXPECT_FALSE(frames[3].sizeChanged);
  EXPECT_EQ(frames[3].status, CaptureFrameStatus::suspended);
  // A suspended frame still takes the next sequence number: numbering counts every delivered
  // frame, whatever its status.
  EXPECT_EQ(frames[3].sequence, 3u);
}

TEST(SingleWindowCaptureService, PresentationTimesStrictlyIncrease) {
  struct Case {
    std::vector<std::uint64_t> in, out;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A time not above the last one becomes last + 1 and a time at the maximum stays there. Tracing
  // the first case: 100, then 100 becomes 101, 50 becomes 102, and 200 is kept.
  const Case cases[] = {
      {{100, 100, 50, 200}, {100, 101, 102, 200}},
      {{0, 0, 0}, {0, 1, 2}},
      {{max - 1, 5, 7}, {max - 1, max, max}},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.service->start("id", f.consumer));
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      f.stream().frame(c.in[i]);
      ASSERT_TRUE(f.consumer->waitFrames(i + 1));
    }
    std::vector<std::uint64_t> out;
    for (const auto& frame : f.consumer->frames) out.push_back(frame.presentationTimeMicroseconds);
    EXPECT_EQ(out, c.out);
  }
}

TEST(SingleWindowCaptureService, FramesBeforeStartReturnedAreDropped) {
  Fixture f;
  f.factory->configure = [](FakeStream& s) {
    // Frames sent inside start() arrive before start has returned, so the first frame kept is 10,
    // with sequence 0.
    s.duringStart = [](FakeStream& stream) {
      stream.frame(1);
      stream.frame(2);
    };
  };
  ASSERT_TRUE(f.service->start("id", f.consumer));
  f.stream().frame(10);
  ASSERT_TRUE(f.consumer->waitFrames(1));
  ASSERT_TRUE(f.service->stop());
  ASSERT_EQ(f.consumer->frames.size(), 1u);
  EXPECT_EQ(f.consumer->frames[0].sequence, 0u);
  EXPECT_EQ(f.consumer->frames[0].presentationTimeMicroseconds, 10u);
}

TEST(SingleWindowCaptureService, StreamIsToldToDeliverOnlyOnceFramesAreAccepted) {
  Fixture f;
  f.factory->configure = [](FakeStream& s) {
    // Checks that delivery has not yet been asked for while start() is running.
    s.duringStart = [](FakeStream& stream) { EXPECT_EQ(stream.deliveries, 0); };
    // A still window's one and only image, taken when the stream is told to deliver.
    s.onDelivery = [](FakeStream& stream) { stream.frame(5); };
  };
  ASSERT_TRUE(f.service->start("id", f.consumer));
  EXPECT_EQ(f.stream().deliveries, 1);
  ASSERT_TRUE(f.consumer->waitFrames(1));
  EXPECT_EQ(f.consumer->frames[0].presentationTimeMicroseconds, 5u);

  // A start that fails never lets its stream deliver.
  Fixture refused;
  // Resolve and stream creation still succeed here; the refused gate stops the start after the
  // stream exists, and that stream is never asked to deliver.
  refused.gate.screenRecording->granted = false;
  EXPECT_FALSE(refused.service->start("id", refused.consumer));
  EXPECT_EQ(refused.stream().deliveries, 0);
}

TEST(SingleWindowCaptureService, FrameStatusCodes) {
  // Known codes map to their statuses; out-of-range or missing codes map to unknown.
  EXPECT_EQ(captureFrameStatus(0), CaptureFrameStatus::complete);
  EXPECT_EQ(captureFrameStatus(5), CaptureFrameStatus::stopped);
  EXPECT_EQ(captureFrameStatus(7), CaptureFrameStatus::unknown);
  EXPECT_EQ(captureFrameStatus(-1), CaptureFrameStatus::unknown);
  EXPECT_EQ(captureFrameStatus(std::nullopt), CaptureFrameStatus::unknown);
  std::vector<std::string_view> texts;
  for (auto s : kAllCaptureFrameStatuses) texts.push_back(captureFrameStatusText(s));
  EXPECT_EQ(texts, (std::vector<std::string_view>{"complete", "idle", "blank", "suspended",
                                                  "started", "stopped", "unknown"}));
}

TEST(SingleWindowCaptureService, StopAndEndSessionWithoutCapture) {
  Fixture f;
  EXPECT_EQ(f.service->stop().error(), WindowCaptureError::notCapturing);
  EXPECT_TRUE(f.service->endSession());
  // Without a stream, a resolution change reports streamUpdateFailed rather than notCapturing.
  EXPECT_EQ(f.service->updateResolution(800, 600).error(), WindowCaptureError::streamUpdateFailed);
}

TEST(SingleWindowCaptureService, StartFailures) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    WindowCaptureError error;
    // 0 means a stream was made but never started, so it is never stopped; 1 means it was started
    // and then stopped.
    int streamStops;  // -1: no stream made
  };
  const Case cases[] = {
      {"resolve without permission",
       [](Fixture& f) { f.discovery->error = WindowDiscoveryError::screenRecordingRequired; },
       WindowCaptureError::screenRecordingRequired, -1},
      {"unknown id",
       [](Fixture& f) { f.discovery->error = WindowDiscoveryError::windowUnavailable; },
       WindowCaptureError::windowUnavailable, -1},
      {"enumeration failed",
       [](Fixture& f) { f.discovery->error = WindowDiscoveryError::enumerationFailed; },
       WindowCaptureError::windowUnavailable, -1},
      {"no stream for the window", [](Fixture& f) { f.factory->fail = true; },
       WindowCaptureError::windowUnavailable, -1},
      {"permission gone before the stream starts",
       [](Fixture& f) {
         // f is captured by reference; the lambda runs inside makeStream during start, while f is
         // still alive.
         f.factory->configure = [&f](FakeStream&) { f.gate.screenRecording->granted = false; };
       },
       WindowCaptureError::screenRecordingRequired, 0},
      {"stream does not start",
       [](Fixture& f) { f.factory->configure = [](FakeStream& s) { s.failStart = true; }; },
       WindowCaptureError::streamStartFailed, 1},
      {"stream ends during start",
       [](Fixture& f) {
         f.factory->configure = [](FakeStream& s) {
           s.duringStart = [](FakeStream& stream) { stream.end(); };
         };
       },
       WindowCaptureError::streamStartFailed, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    EXPECT_EQ(f.service->start("id", f.consumer).error(), c.error) << c.name;
    EXPECT_FALSE(f.service->isCapturing()) << c.name;
    if (c.streamStops >= 0) {
      ASSERT_EQ(f.factory->streams.size(), 1u) << c.name;
      EXPECT_EQ(f.stream().stops, c.streamStops) << c.name;
    } else {
      EXPECT_TRUE(f.factory->streams.empty()) << c.name;
    }
    // A start that fails on its own never tells the consumer.
    EXPECT_TRUE(f.consumer->ends.empty()) << c.name;
    // The service is idle again: a new start may succeed.
    f.discovery->error.reset();
    f.factory->fail = false;
    f.factory->configure = nullptr;
    f.gate.screenRecording->granted = true;
    EXPECT_TRUE(f.service->start("id", f.consumer)) << c.name;
  }
}

TEST(SingleWindowCaptureService, SecondStartWhileCapturingIsRefused) {
  Fixture f;
  ASSERT_TRUE(f.service->start("id", f.consumer));
  EXPECT_EQ(f.service->start("id", f.consumer).error(), WindowCaptureError::alreadyCapturing);
  // The refused second start left the first capture running, so its frame still arrives.
  f.stream().frame(5);
  ASSERT_TRUE(f.consumer->waitFrames(1));
}

TEST(SingleWindowCaptureService, StopWhileResolvingEndsAtOnceAndFailsTheStart) {
  Fixture f;
  std::promise<void> release;
  f.discovery->holdResolve = release.get_future().share();
  std::expected<void, WindowCaptureError> started;
  // start runs on its own thread because resolve blocks until the promise is set.
  std::thread starter([&] { started = f.service->start("id", f.consumer); });
  {
    std::unique_lock lock(f.discovery->mutex);
    // Waits under the discovery's mutex until resolves is above zero, so stop is called only once
    // start is inside resolve.
    f.discovery->resolving.wait(lock, [&] { return f.discovery->resolves > 0; });
  }
  EXPECT_TRUE(f.service->stop());
  // The consumer hears of the stop right away, before the pending start returns.
  EXPECT_EQ(f.consumer->ends, std::vector{WindowCaptureEndReason::stopped});
  release.set_value();
  starter.join();
  // Once released, the start sees it was stopped and fails without making a stream, and the
  // consumer hears of the end only once.
  EXPECT_EQ(started.error(), WindowCaptureError::streamStartFailed);
  EXPECT_TRUE(f.factory->streams.empty());
  EXPECT_FALSE(f.service->isCapturing());
  EXPECT_EQ(f.consumer->ends.size(), 1u);
}

TEST(SingleWindowCaptureService, UnexpectedEndGivesTheReasonFromResolve) {
  struct Case {
    std::optional<WindowDiscoveryError> resolveError;
    WindowCaptureEndReason reason;
  };
  // After an unexpected end the service resolves the window again. windowUnavailable becomes that
  // reason; success or any other error becomes streamFailed.
  const Case cases[] = {
      {WindowDiscoveryError::windowUnavailable, WindowCaptureEndReason::windowUnavailable},
      {std::nullopt, WindowCaptureEndReason::streamFailed},
      {WindowDiscoveryError::screenRecordingRequired, WindowCaptureEndReason::streamFailed},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.service->start("id", f.consumer));
    f.stream().frame(1);
    ASSERT_TRUE(f.consumer->waitFrames(1));
    {
      // Set under the discovery's mutex because the service may run resolve on another thread.
      std::lock_guard lock(f.discovery->mutex);
      f.discovery->error = c.resolveError;
    }
    f.stream().end();
    f.stream().frame(2);  // after the end: never delivered
    ASSERT_TRUE(f.consumer->waitEnd());
    EXPECT_EQ(f.consumer->ends, std::vector{c.reason});
    // The ended stream is still stopped exactly once.
    EXPECT_EQ(f.stream().stops, 1);
    EXPECT_EQ(f.consumer->frames.size(), 1u);
    EXPECT_FALSE(f.service->isCapturing());
    EXPECT_EQ(f.service->stop().error(), WindowCaptureError::notCapturing);
  }
}

TEST(SingleWindowCaptureService, StopEndsOnceAndLast) {
  Fixture f;
  ASSERT_TRUE(f.service->start("id", f.consumer));
  std::promise<void> release;
  f.consumer->holdReceive = release.get_future().share();
  f.stream().frame(1);
  while (f.consumer->entered == 0) std::this_thread::yield();
  std::expected<void, WindowCaptureError> stopped;
  std::thread stopper([&] { stopped = f.service->endSession(); });
  // captureEnded waits for the frame the consumer is still working on.
  while (f.stream().stops == 0) std::this_thread::yield();
  EXPECT_TRUE(f.consumer->ends.empty());
  release.set_value();
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(f.consumer->ends, std::vector{WindowCaptureEndReason::sessionEnded});
  // framesAtEnd of 1 shows that the end came after the held frame was stored.
  EXPECT_EQ(f.consumer->framesAtEnd, 1u);
  // A second endSession succeeds without sending a second end.
  EXPECT_TRUE(f.service->endSession());
  EXPECT_EQ(f.consumer->ends.size(), 1u);
}

TEST(SingleWindowCaptureService, StreamRefusingToStopStillEndsTheCapture) {
  Fixture f;
  f.factory->configure = [](FakeStream& s) { s.failStop = true; };
  ASSERT_TRUE(f.service->start("id", f.consumer));
  // A refused stop still ends the capture: the caller gets streamStopFailed and the consumer gets
  // streamFailed.
  EXPECT_EQ(f.service->stop().error(), WindowCaptureError::streamStopFailed);
  EXPECT_EQ(f.consumer->ends, std::vector{WindowCaptureEndReason::streamFailed});
  EXPECT_FALSE(f.service->isCapturing());
}

TEST(SingleWindowCaptureService, ResolutionChanges) {
  Fixture f;
  ASSERT_TRUE(f.service->start("id", f.consumer));
  struct Case {
    std::int32_t w, h;
    bool refusedByStream;
    bool ok;
  };
  // Sizes 1 to 8192 on each side are accepted. 0, 9000 and -1 are refused before reaching the
  // stream, and 800x600 reaches the stream but is refused there.
  const Case cases[] = {
      {1280, 720, false, true}, {1, 1, false, true},       {8192, 8192, false, true},
      {0, 600, false, false},   {9000, 600, false, false}, {600, -1, false, false},
      {800, 600, true, false},
  };
  std::vector<CaptureSize> forwarded;
  for (const auto& c : cases) {
    f.stream().failUpdate = c.refusedByStream;
    const auto result = f.service->updateResolution(c.w, c.h);
    EXPECT_EQ(result.has_value(), c.ok) << c.w << "x" << c.h;
    if (!c.ok) {
      EXPECT_EQ(result.error(), WindowCaptureError::streamUpdateFailed);
    }
    // The expected list holds only the sizes that reached the stream, accepted or refused by it.
    if (c.ok || c.refusedByStream) forwarded.push_back({c.w, c.h});
  }
  EXPECT_EQ(f.stream().resolutions, forwarded);
  f.stream().frame(1);
  ASSERT_TRUE(f.consumer->waitFrames(1));  // the capture goes on
}

TEST(SingleWindowCaptureService, NewGenerationIgnoresTheOldStream) {
  Fixture f;
  ASSERT_TRUE(f.service->start("id", f.consumer));
  auto first = f.factory->streams.back();
  ASSERT_TRUE(f.service->stop());
  auto second = std::make_shared<RecordingConsumer>();
  ASSERT_TRUE(f.service->start("id", second));
  // The old stream's frame and end after the restart are ignored; the new capture numbers from 0
  // and is still running.
  first->frame(1);
  first->end();
  f.stream().frame(2);
  ASSERT_TRUE(second->waitFrames(1));
  EXPECT_EQ(second->frames.size(), 1u);
  EXPECT_EQ(second->frames[0].presentationTimeMicroseconds, 2u);
  EXPECT_EQ(second->frames[0].sequence, 0u);
  EXPECT_TRUE(second->ends.empty());
  EXPECT_TRUE(f.service->isCapturing());
}

TEST(OrderedCaptureEventForwarder, KeepsTheThreeNewestWhileTheHandlerWorks) {
  std::promise<void> release;
  auto hold = release.get_future().share();
  std::mutex mutex;
  std::vector<std::uint64_t> delivered;
  std::atomic<bool> inHandler{false};
  OrderedCaptureEventForwarder forwarder([&](CaptureStreamEvent e) {
    inHandler = true;
    hold.wait();
    std::lock_guard lock(mutex);
    delivered.push_back(
        e.kind == CaptureStreamEvent::Kind::frame ? e.frame.presentationTimeMicroseconds : 999);
  });
  forwarder.forward(CaptureStreamEvent::makeFrame({1, {}, CaptureFrameStatus::complete, {}}));
  while (!inHandler) std::this_thread::yield();
  for (std::uint64_t t = 2; t <= 6; ++t) {
    forwarder.forward(CaptureStreamEvent::makeFrame({t, {}, CaptureFrameStatus::complete, {}}));
  }
  forwarder.forward(CaptureStreamEvent::makeEndedUnexpectedly());
  forwarder.forward(CaptureStreamEvent::makeFrame({7, {}, CaptureFrameStatus::complete, {}}));
  release.set_value();
  forwarder.waitForWorker();
  // The queue keeps three events: 5 drops 2, 6 drops 3 and the end drops 4, leaving 5, 6 and end.
  // Frame 7 after the end is neither queued nor counted, giving 3 drops.
  EXPECT_EQ(delivered, (std::vector<std::uint64_t>{1, 5, 6, 999}));
  EXPECT_EQ(forwarder.droppedEvents(), 3u);
}

TEST(OrderedCaptureEventForwarder, TerminateDeliversWhatIsQueuedThenNothing) {
  std::vector<std::uint64_t> delivered;
  OrderedCaptureEventForwarder forwarder(
      [&](CaptureStreamEvent e) { delivered.push_back(e.frame.presentationTimeMicroseconds); });
  forwarder.forward(CaptureStreamEvent::makeFrame({1, {}, CaptureFrameStatus::complete, {}}));
  forwarder.terminate();
  forwarder.forward(CaptureStreamEvent::makeFrame({2, {}, CaptureFrameStatus::complete, {}}));
  forwarder.waitForWorker();
  EXPECT_EQ(delivered, std::vector<std::uint64_t>{1});
  // checkLocked reads the terminated flag under the forwarder's own lock.
  EXPECT_TRUE(forwarder.checkLocked([](bool terminated) { return terminated; }));
}

TEST(CapturePixelBufferPool, ReusesStorageAndOutlivesThePool) {
  auto pool = std::make_unique<CapturePixelBufferPool>(2);
  // A zero or negative dimension yields no buffer.
  EXPECT_EQ(pool->acquire(0, 10), nullptr);
  EXPECT_EQ(pool->acquire(10, -1), nullptr);
  for (int i = 0; i < 10; ++i) {
    auto a = pool->acquire(64, 32);
    auto b = pool->acquire(64, 32);
    ASSERT_TRUE(a && b);
    // Stride is 4 bytes per pixel: 64 × 4 = 256, and 256 × 32 = 8192 bytes.
    EXPECT_EQ(a->stride(), 256);
    EXPECT_EQ(a->byteCount(), 256u * 32u);
    EXPECT_NE(a->pixels(), b->pixels());
  }
  // Each round frees its two buffers at the end of the loop body, so ten rounds need only two
  // storages.
  EXPECT_EQ(pool->storagesCreated(), 2u);
  // A larger size needs new storage; smaller ones fit the storages already made.
  auto big = pool->acquire(128, 128);
  EXPECT_EQ(pool->storagesCreated(), 3u);
  big.reset();
  auto small = pool->acquire(16, 16);
  // The 16x16 buffer reuses freed storage, so the count stays at three.
  EXPECT_EQ(pool->storagesCreated(), 3u);
  small->mutablePixels()[0] = 0x5A;
  pool.reset();
  EXPECT_EQ(small->pixels()[0], 0x5A);  // the buffer keeps its storage after the pool
}

}  // namespace
}  // namespace tw::host
