// The frame source against a private PipeWire with WirePlumber and a test producer.
#include "host/platform/pipewire/pipewire_frame_source.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/pipewire_session.h"
#include "tests/support/pipewire_test_producer.h"

namespace tw::platform::pipewire {
namespace {

using namespace std::chrono_literals;
using test::PipeWireSession;
using test::PipeWireTestCrop;
using test::PipeWireTestFormat;
using test::PipeWireTestProducer;

// Polls `probe` until it holds, for at most 10 s.
template <typename Probe>
bool eventually(Probe&& probe) {
  // The deadline uses the steady clock, so changes to the wall clock cannot shorten or stretch the
  // 10 s limit.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!probe()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Compared whole, so a wrong size or a single wrong byte fails the equality.
struct Picture {
  FrameSize size;
  std::vector<std::uint8_t> pixels;
  friend bool operator==(const Picture&, const Picture&) = default;
};

// The picture a consumer must see of producer picture `index`: `rect` of it, packed, with
// alpha 0xFF unless the producer sent BGRA.
Picture expectedPicture(int index, const PipeWireTestFormat& format,
                        std::optional<PipeWireTestCrop> rect = std::nullopt) {
  // With no rect the whole producer picture is expected; the crop sizes given by the tests are
  // already clipped by hand.
  const PipeWireTestCrop r = rect.value_or(PipeWireTestCrop{0, 0, format.width, format.height});
  Picture picture{{r.width, r.height}, {}};
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      auto pixel = test::pipewireTestPixel(x, y, index);
      // For a producer without alpha, the fourth byte the source delivers is 0xFF rather than the
      // test pixel's own value.
      if (!format.alpha) pixel[3] = 0xFF;
      picture.pixels.insert(picture.pixels.end(), pixel.begin(), pixel.end());
    }
  }
  return picture;
}

// Records what the source delivers; frames are ignored until listen() when `late`.
class Consumer {
 public:
  // A late consumer starts out counting frames without keeping them, so a test can tell that a
  // frame came in before listen() was called.
  explicit Consumer(bool late = false) : listening_(!late) {}

  PipeWireFrameCallbacks callbacks() {
    return {
        .frame =
            [this](const PipeWireFrame& frame) {
              std::lock_guard lock(mutex_);
              // seen_ counts every delivered frame, and pictures_ grows only while listening. Both
              // change under the mutex before the notify, so the waiters' predicates see a
              // consistent state.
              ++seen_;
              if (listening_) {
                // The pixels are copied out at once: the callback keeps no reference to
                // frame.pixels.
                pictures_.push_back({frame.size, {frame.pixels.begin(), frame.pixels.end()}});
              }
              changed_.notify_all();
            },
        .ended =
            [this](const PipeWireStreamEnd& end) {
              std::lock_guard lock(mutex_);
              ends_.push_back(end);
              changed_.notify_all();
            },
    };
  }

  void listen() {
    std::lock_guard lock(mutex_);
    listening_ = true;
  }
  // Waits until `count` frames were delivered, listened to or not.
  bool waitSeen(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return seen_ >= count; });
  }
  bool waitPictures(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return pictures_.size() >= count; });
  }
  bool waitEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return !ends_.empty(); });
  }
  std::vector<Picture> pictures() {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  std::vector<PipeWireStreamEnd> ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_;
  int seen_ = 0;
  std::vector<Picture> pictures_;
  std::vector<PipeWireStreamEnd> ends_;
};

class PipeWireFrameSourceTest : public ::testing::Test {
 protected:
  // Starts the shared PipeWire session once for the whole suite, so each test only adds its own
  // producer on it.
  static void SetUpTestSuite() { PipeWireSession::shared(); }

  // Returns null after recording a failure, which lets the caller's ASSERT_TRUE stop the test.
  std::unique_ptr<PipeWireTestProducer> makeProducer(test::PipeWireTestProducerOptions options) {
    auto producer = PipeWireTestProducer::start(PipeWireSession::shared(), options);
    EXPECT_TRUE(producer.has_value()) << producer.error();
    return producer ? std::move(*producer) : nullptr;
  }

  // Connects to the shared session by node id only. The error's detail is streamed only on
  // failure, since reading it from a successful result would be invalid.
  std::unique_ptr<PipeWireFrameSource> startSource(std::uint32_t node, Consumer& consumer) {
    auto source = PipeWireFrameSource::start({.nodeId = node}, consumer.callbacks());
    EXPECT_TRUE(source.has_value()) << (source ? "" : source.error().detail);
    return source ? std::move(*source) : nullptr;
  }
};

TEST_F(PipeWireFrameSourceTest, PicturesArrivePixelExactInSharedMemory) {
  const PipeWireTestFormat formats[] = {
      {.width = 64, .height = 48, .alpha = false},
      {.width = 64, .height = 48, .alpha = true},
      {.width = 33, .height = 17, .alpha = false},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(testing::Message()
                 << format.width << "x" << format.height << (format.alpha ? " BGRA" : " BGRx"));
    auto producer = makeProducer({.format = format});
    ASSERT_TRUE(producer);
    Consumer consumer;
    auto source = startSource(producer->nodeId(), consumer);
    ASSERT_TRUE(source);
    // The producer's picture at start, then one sent while streaming.
    ASSERT_TRUE(consumer.waitPictures(1));
    // The number sent selects which test picture the producer draws, matched later by
    // expectedPicture with the same index.
    ASSERT_TRUE(producer->send(1));
    ASSERT_TRUE(consumer.waitPictures(2));
    const auto pictures = consumer.pictures();
    ASSERT_EQ(pictures.size(), 2U);
    EXPECT_EQ(pictures[0], expectedPicture(0, format));
    EXPECT_EQ(pictures[1], expectedPicture(1, format));
    const auto statistics = source->statistics();
    EXPECT_TRUE(statistics.sharedMemory);
    // Exactly two frames: the initial picture and the one sent. With no unusable buffers skipped,
    // every buffer was mapped and readable.
    EXPECT_EQ(statistics.framesDelivered, 2U);
    EXPECT_EQ(statistics.unusableBuffersSkipped, 0U);
    EXPECT_EQ(statistics.bufferSize, (FrameSize{format.width, format.height}));
  }
}

TEST_F(PipeWireFrameSourceTest, CropRectangleOfEachBufferIsApplied) {
  const PipeWireTestFormat format{.width = 64, .height = 48};
  auto producer = makeProducer({.format = format});
  ASSERT_TRUE(producer);
  Consumer consumer;
  auto source = startSource(producer->nodeId(), consumer);
  ASSERT_TRUE(source);
  ASSERT_TRUE(consumer.waitPictures(1));
  struct Case {
    PipeWireTestCrop crop;
    PipeWireTestCrop visible;
  };
  // Each crop arrives with its own buffer. The 30x30 crop at 50,40 is clipped to 14x8, and an
  // all-zero crop shows the whole 64x48 picture.
  const Case cases[] = {
      {{5, 7, 20, 10}, {5, 7, 20, 10}},
      {{50, 40, 30, 30}, {50, 40, 14, 8}},  // reaching past the picture: clipped
      {{0, 0, 0, 0}, {0, 0, 64, 48}},       // none
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  // Starts at 1 for the picture delivered at start; each case must add exactly one.
  std::size_t expectedCount = 1;
  int index = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(producer->send(index, c.crop));
    ASSERT_TRUE(consumer.waitPictures(++expectedCount));
    EXPECT_EQ(consumer.pictures().back(), expectedPicture(index, format, c.visible))
        << c.crop.x << "," << c.crop.y << " " << c.crop.width << "x" << c.crop.height;
    ++index;
  }
}

TEST_F(PipeWireFrameSourceTest, StillSourceGivesItsPictureToALateConsumer) {
  const PipeWireTestFormat format{.width = 40, .height = 30};
  auto producer = makeProducer({.format = format});
  ASSERT_TRUE(producer);
  Consumer consumer(/*late=*/true);
  auto source = startSource(producer->nodeId(), consumer);
  ASSERT_TRUE(source);
  // The only picture the window sends came before anyone listened.
  ASSERT_TRUE(consumer.waitSeen(1));
  EXPECT_TRUE(consumer.pictures().empty());
  consumer.listen();
  // The repeat is delivered before the call returns, which is why the size is checked without
  // waiting.
  ASSERT_TRUE(source->repeatLatestFrame());
  ASSERT_EQ(consumer.pictures().size(), 1U);
  EXPECT_EQ(consumer.pictures()[0], expectedPicture(0, format));
  // The repeat comes from the source's own copy. The producer sent only one buffer, and the repeat
  // is not counted as a delivered frame.
  EXPECT_EQ(producer->buffersSent(), 1);
  EXPECT_EQ(source->statistics().framesDelivered, 1U);
}

TEST_F(PipeWireFrameSourceTest, NothingToRepeatBeforeTheFirstPicture) {
  const PipeWireTestFormat format{.width = 16, .height = 16};
  auto producer = makeProducer({.format = format, .sendOnStart = false});
  ASSERT_TRUE(producer);
  Consumer consumer;
  auto source = startSource(producer->nodeId(), consumer);
  ASSERT_TRUE(source);
  // With sendOnStart off, no frame exists yet, so there is nothing to repeat and no callback is
  // made.
  EXPECT_FALSE(source->repeatLatestFrame());
  EXPECT_TRUE(consumer.pictures().empty());
  ASSERT_TRUE(producer->send(3));
  ASSERT_TRUE(consumer.waitPictures(1));
  EXPECT_EQ(consumer.pictures()[0], expectedPicture(3, format));
}

TEST_F(PipeWireFrameSourceTest, FollowsSizeAndFormatChanges) {
  const PipeWireTestFormat first{.width = 64, .height = 48, .alpha = false};
  auto producer = makeProducer({.format = first});
  ASSERT_TRUE(producer);
  Consumer consumer;
  auto source = startSource(producer->nodeId(), consumer);
  ASSERT_TRUE(source);
  ASSERT_TRUE(consumer.waitPictures(1));
  const PipeWireTestFormat changes[] = {
      {.width = 100, .height = 30, .alpha = true},
      {.width = 20, .height = 70, .alpha = false},
  };
  int index = 1;
  for (const auto& format : changes) {
    // The format is changed before the next send, so that picture must already use the new size
    // and alpha.
    ASSERT_TRUE(producer->changeFormat(format));
    ASSERT_TRUE(producer->send(index));
    ASSERT_TRUE(consumer.waitPictures(static_cast<std::size_t>(index) + 1));
    EXPECT_EQ(consumer.pictures().back(), expectedPicture(index, format));
    EXPECT_EQ(source->statistics().bufferSize, (FrameSize{format.width, format.height}));
    ++index;
  }
  // Three formats in all: the starting one and the two changes.
  EXPECT_EQ(source->statistics().formatChanges, 3U);
  EXPECT_EQ(consumer.pictures().size(), 3U);
}

TEST_F(PipeWireFrameSourceTest, EmptyBuffersAreSkippedAndKeepThePicture) {
  const PipeWireTestFormat format{.width = 32, .height = 24};
  auto producer = makeProducer({.format = format});
  ASSERT_TRUE(producer);
  Consumer consumer;
  auto source = startSource(producer->nodeId(), consumer);
  ASSERT_TRUE(source);
  ASSERT_TRUE(consumer.waitPictures(1));
  ASSERT_TRUE(producer->send(1));
  ASSERT_TRUE(consumer.waitPictures(2));
  // Nothing is delivered for an empty buffer: the count shows when it has been handled. A
  // newer buffer may overtake an unread one, so each is awaited before the next is sent.
  const auto skipped = [&](std::uint64_t count) {
    // Empty buffers produce no callback, so the statistics counter is polled. The exact count also
    // checks that no buffer was counted twice.
    return eventually([&] { return source->statistics().emptyBuffersSkipped == count; });
  };
  ASSERT_TRUE(producer->sendEmpty());
  ASSERT_TRUE(skipped(1));
  ASSERT_TRUE(producer->send(2));
  ASSERT_TRUE(consumer.waitPictures(3));
  ASSERT_TRUE(producer->sendEmpty());
  ASSERT_TRUE(skipped(2));
  // Repeating after the second empty buffer must give picture 2 again, which proves the empty
  // buffer did not overwrite the stored frame.
  ASSERT_TRUE(source->repeatLatestFrame());
  const auto pictures = consumer.pictures();
  ASSERT_EQ(pictures.size(), 4U);
  EXPECT_EQ(pictures[1], expectedPicture(1, format));
  EXPECT_EQ(pictures[2], expectedPicture(2, format));
  EXPECT_EQ(pictures[3], expectedPicture(2, format)) << "an empty buffer replaced the picture";
}

TEST_F(PipeWireFrameSourceTest, ProducerGoingAwayEndsTheCaptureWithItsReason) {
  auto producer = makeProducer({});
  ASSERT_TRUE(producer);
  Consumer consumer;
  auto source = startSource(producer->nodeId(), consumer);
  ASSERT_TRUE(source);
  ASSERT_TRUE(consumer.waitPictures(1));
  // Removing the producer's node must end the stream with sourceRemoved.
  producer->destroy();
  ASSERT_TRUE(consumer.waitEnd());
  EXPECT_EQ(consumer.ends()[0].reason, PipeWireStreamEndReason::sourceRemoved);
  // After the end, nothing is left to repeat, and no frame is delivered.
  EXPECT_FALSE(source->repeatLatestFrame()) << "a frame after the end";
  // Stopping a source that has already ended must not report a second end.
  source->stop();
  EXPECT_EQ(consumer.ends().size(), 1U);
  EXPECT_EQ(consumer.pictures().size(), 1U);
}

TEST_F(PipeWireFrameSourceTest, LosingPipeWireEndsTheCapture) {
  // A PipeWire of its own, reached through a socket handed over as a portal would.
  auto session = PipeWireSession::start();
  ASSERT_TRUE(session.has_value()) << session.error();
  auto producer = PipeWireTestProducer::start(**session, {});
  ASSERT_TRUE(producer.has_value()) << producer.error();
  Consumer consumer;
  auto source = PipeWireFrameSource::start(
      {.nodeId = (*producer)->nodeId(), .remoteFd = (*session)->connect()}, consumer.callbacks());
  ASSERT_TRUE(source.has_value()) << source.error().detail;
  ASSERT_TRUE(consumer.waitPictures(1));
  (*session)->stop();
  ASSERT_TRUE(consumer.waitEnd());
  EXPECT_EQ(consumer.ends()[0].reason, PipeWireStreamEndReason::disconnected)
      << consumer.ends()[0].detail;
  EXPECT_EQ(consumer.ends().size(), 1U);
}

TEST_F(PipeWireFrameSourceTest, StopIsQuietAndTheNodeCanBeCapturedAgain) {
  const PipeWireTestFormat format{.width = 24, .height = 20};
  auto producer = makeProducer({.format = format});
  ASSERT_TRUE(producer);
  Consumer first;
  auto source = startSource(producer->nodeId(), first);
  ASSERT_TRUE(source);
  ASSERT_TRUE(first.waitPictures(1));
  // A second stop is harmless, and a stopped source repeats nothing.
  source->stop();
  source->stop();
  EXPECT_FALSE(source->repeatLatestFrame());

  Consumer second;
  auto again = startSource(producer->nodeId(), second);
  ASSERT_TRUE(again);
  ASSERT_TRUE(producer->send(5));
  ASSERT_TRUE(second.waitPictures(1));
  EXPECT_EQ(second.pictures().back(), expectedPicture(5, format));
  // Destroying a running source ends it without an ended callback, just as stop does.
  again.reset();
  EXPECT_TRUE(first.ends().empty());
  EXPECT_TRUE(second.ends().empty());
  EXPECT_EQ(first.pictures().size(), 1U);
}

TEST_F(PipeWireFrameSourceTest, StartFailsClearlyAndCallsNothing) {
  // Closing one end leaves a socket with no peer, so connecting through it must fail.
  int dead[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dead), 0);
  ::close(dead[1]);
  struct Case {
    const char* name;
    PipeWireFrameSourceOptions options;
    PipeWireStartError expected;
  };
  const Case cases[] = {
      {"no such node", {.nodeId = 999999}, PipeWireStartError::nodeNotFound},
      {"the core is no node", {.nodeId = 0}, PipeWireStartError::nodeNotFound},
      {"nobody on the socket",
       {.nodeId = 0, .remoteFd = dead[0]},
       PipeWireStartError::connectionFailed},
  };
  for (const auto& c : cases) {
    Consumer consumer;
    auto source = PipeWireFrameSource::start(c.options, consumer.callbacks());
    ASSERT_FALSE(source.has_value()) << c.name;
    EXPECT_EQ(source.error().error, c.expected) << c.name << ": " << source.error().detail;
    // Every start failure must carry a non-empty detail, and must not call ended for a stream that
    // never started.
    EXPECT_FALSE(source.error().detail.empty()) << c.name;
    EXPECT_TRUE(consumer.ends().empty()) << c.name;
  }
}

TEST_F(PipeWireFrameSourceTest, NodeWithoutAFormatWeTakeFailsToStartInTime) {
  // A producer offering only RGB order agrees on no format with the source, so the start can only
  // time out.
  auto producer = makeProducer({.format = {.rgbOrder = true}});
  ASSERT_TRUE(producer);
  Consumer consumer;
  // The start timeout is shortened to keep the test fast.
  auto source = PipeWireFrameSource::start(
      {.nodeId = producer->nodeId(), .startTimeout = std::chrono::milliseconds(1500)},
      consumer.callbacks());
  ASSERT_FALSE(source.has_value());
  // The node exists, so the failure must be a reason other than nodeNotFound.
  EXPECT_NE(source.error().error, PipeWireStartError::nodeNotFound) << source.error().detail;
  EXPECT_TRUE(consumer.pictures().empty());
}

}  // namespace
}  // namespace tw::platform::pipewire
