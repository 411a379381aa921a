// KWin's streams of Wayland windows, read by the PipeWire frame source.
#include "tests/support/kwin_window_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/pipewire/pipewire_frame_source.h"
#include "tests/support/daemon_process.h"
#include "tests/support/kwin_session.h"
#include "tests/support/x11_test_pattern.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using platform::pipewire::FrameSize;
using platform::pipewire::PipeWireFrame;
using platform::pipewire::PipeWireFrameSource;
using platform::pipewire::PipeWireStreamEnd;
using platform::pipewire::PipeWireStreamEndReason;

// KWin's id of the window with that title, from a script.
std::string windowUuid(KWinSession& kwin, const std::string& title) {
  // The script prints one line per window as "uuid <caption>|<id>"; its output arrives later, so
  // the loop polls it every 10 ms for up to 10 s. The "|" in the prefix keeps one title from
  // matching a longer title that begins with it.
  if (!kwin.runScript(R"(
    var windows = workspace.clientList();
    for (var i = 0; i < windows.length; ++i)
      print("uuid " + windows[i].caption + "|" + windows[i].internalId);
  )")) {
    // An empty id is returned when the script cannot run or no matching line arrives in time.
    return {};
  }
  const std::string prefix = "uuid " + title + "|";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : kwin.scriptOutput()) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// A test window, KWin's stream of it and the frame source reading that stream.
class WindowCapture {
 public:
  // Each step stops at the first error and leaves its reason in failure_; running() is true only
  // once all three steps, window, stream and frame source, have succeeded. A failed window launch
  // leaves failure_ empty.
  WindowCapture(const std::string& title, int repaintMilliseconds)
      : kwin_(KWinSession::shared()), title_(title) {
    window_ = kwin_.launchTestWindow(title, 320, 240, repaintMilliseconds);
    if (window_ <= 0) return;
    const auto uuid = windowUuid(kwin_, title);
    auto stream = KWinWindowStream::start(kwin_.socketPath().string(), uuid);
    if (!stream) {
      failure_ = "no stream: " + stream.error();
      return;
    }
    stream_ = std::move(*stream);
    // Both callbacks write shared state under mutex_ and wake changed_, which is what
    // expectPicture and waitEnd wait on; the frame's pixels are copied so they can be read later
    // under the lock.
    auto source =
        PipeWireFrameSource::start({.nodeId = stream_->nodeId()},
                                   {.frame =
                                        [this](const PipeWireFrame& frame) {
                                          std::lock_guard lock(mutex_);
                                          size_ = frame.size;
                                          pixels_.assign(frame.pixels.begin(), frame.pixels.end());
                                          changed_.notify_all();
                                        },
                                    .ended =
                                        [this](const PipeWireStreamEnd& end) {
                                          std::lock_guard lock(mutex_);
                                          end_ = end;
                                          changed_.notify_all();
                                        }});
    if (!source) {
      failure_ = "no source: " + source.error().detail;
      return;
    }
    source_ = std::move(*source);
  }
  // The frame source is released before the stream it reads, and the window process is ended last.
  ~WindowCapture() {
    source_.reset();
    stream_.reset();
    endDaemon(window_);
  }

  [[nodiscard]] bool running() const { return source_ != nullptr; }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  PipeWireFrameSource& source() { return *source_; }
  pid_t& window() { return window_; }

  // Waits for a picture of that size and checks that it shows the pattern.
  void expectPicture(FrameSize expected) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return size_ == expected; }))
        << "last picture " << size_.width << "x" << size_.height;
    for (const auto& [x, y] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
      const int px = x * size_.width / 4;
      const int py = y * size_.height / 4;
      const auto colour = testPatternColour(px, py, size_.width, size_.height);
      const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(py) * size_.width + px) * 4];
      EXPECT_EQ((PatternColour{p[2], p[1], p[0]}), colour) << px << "," << py;
      EXPECT_EQ(p[3], 0xFF) << px << "," << py;
    }
  }

  // Gives an empty optional if the stream has not ended within 10 s.
  std::optional<PipeWireStreamEnd> waitEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return end_.has_value(); });
    return end_;
  }

  // The script sets the frame geometry of every window whose caption equals the title, keeping its
  // x and y; true only says the script ran, so callers wait for the new picture size.
  bool resize(int width, int height) {
    return kwin_.runScript(
        "var windows = workspace.clientList();\n"
        "for (var i = 0; i < windows.length; ++i) {\n"
        "  var w = windows[i];\n"
        "  if (w.caption == \"" +
        title_ +
        "\")\n"
        "    w.frameGeometry = {x: w.frameGeometry.x, y: w.frameGeometry.y, "
        "width: " +
        std::to_string(width) + ", height: " + std::to_string(height) +
        "};\n"
        "}\n");
  }

 private:
  KWinSession& kwin_;
  std::string title_;
  // Stays -1 until a window is launched.
  pid_t window_ = -1;
  std::string failure_;
  std::unique_ptr<KWinWindowStream> stream_;
  std::unique_ptr<PipeWireFrameSource> source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Written by the frame callback and read by expectPicture, always under mutex_.
  FrameSize size_;
  std::vector<std::uint8_t> pixels_;
  std::optional<PipeWireStreamEnd> end_;
};

TEST(KWinWindowStreamTest, StillWindowsPictureArrivesAndItsClosingEndsTheCapture) {
  // With a repaint interval of 0 the window never redraws, so only the picture KWin sends at the
  // start of the stream can arrive.
  WindowCapture capture("Tellwind KWin still", /*repaintMilliseconds=*/0);
  ASSERT_TRUE(capture.running()) << capture.failure();
  // The window does not change: only the picture KWin sends at the start can come.
  capture.expectPicture({320, 240});
  EXPECT_TRUE(capture.source().statistics().sharedMemory);

  // Ending the window's process should end the stream with sourceRemoved.
  endDaemon(capture.window());
  const auto end = capture.waitEnd();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->reason, PipeWireStreamEndReason::sourceRemoved) << end->detail;
}

TEST(KWinWindowStreamTest, ResizedWindowsPicturesFollowInTheNewSize) {
  // A 100 ms repaint keeps frames coming, so pictures in the new size appear after the resize.
  WindowCapture capture("Tellwind KWin resized", /*repaintMilliseconds=*/100);
  ASSERT_TRUE(capture.running()) << capture.failure();
  capture.expectPicture({320, 240});
  ASSERT_TRUE(capture.resize(400, 300));
  capture.expectPicture({400, 300});
  EXPECT_EQ(capture.source().statistics().bufferSize, (FrameSize{400, 300}));
  // The buffers follow the new size and none were skipped as unusable on the way.
  EXPECT_EQ(capture.source().statistics().unusableBuffersSkipped, 0U);
}

}  // namespace
}  // namespace tw::test
