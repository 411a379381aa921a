// KWin's stream of a still Wayland window, read by the PipeWire frame source.
#include "tests/support/kwin_window_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
  if (!kwin.runScript(R"(
    var windows = workspace.clientList();
    for (var i = 0; i < windows.length; ++i)
      print("uuid " + windows[i].caption + "|" + windows[i].internalId);
  )")) {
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

TEST(KWinWindowStreamTest, FrameSourceGetsAStillWindowsPictureFollowsAResizeAndSeesTheEnd) {
  auto& kwin = KWinSession::shared();
  const std::string title = "Tellwind KWin stream";
  pid_t window = kwin.launchTestWindow(title, 320, 240);
  ASSERT_GT(window, 0);
  const auto uuid = windowUuid(kwin, title);
  ASSERT_FALSE(uuid.empty());
  auto stream = KWinWindowStream::start(kwin.socketPath().string(), uuid);
  ASSERT_TRUE(stream.has_value()) << stream.error();

  std::mutex mutex;
  std::condition_variable changed;
  FrameSize size;
  std::vector<std::uint8_t> pixels;
  std::optional<PipeWireStreamEnd> end;
  auto source =
      PipeWireFrameSource::start({.nodeId = (*stream)->nodeId()},
                                 {.frame =
                                      [&](const PipeWireFrame& frame) {
                                        std::lock_guard lock(mutex);
                                        size = frame.size;
                                        pixels.assign(frame.pixels.begin(), frame.pixels.end());
                                        changed.notify_all();
                                      },
                                  .ended =
                                      [&](const PipeWireStreamEnd& reported) {
                                        std::lock_guard lock(mutex);
                                        end = reported;
                                        changed.notify_all();
                                      }});
  ASSERT_TRUE(source.has_value()) << source.error().detail;
  const auto showsPattern = [&](FrameSize expected) {
    EXPECT_EQ(size, expected);
    if (size != expected) return;
    for (const auto& [x, y] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
      const int px = x * size.width / 4;
      const int py = y * size.height / 4;
      const auto colour = testPatternColour(px, py, size.width, size.height);
      const std::uint8_t* p = &pixels[(static_cast<std::size_t>(py) * size.width + px) * 4];
      EXPECT_EQ((PatternColour{p[2], p[1], p[0]}), colour) << px << "," << py;
      EXPECT_EQ(p[3], 0xFF) << px << "," << py;
    }
  };
  {
    std::unique_lock lock(mutex);
    // The window does not change: only the picture KWin sends at the start can come.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !pixels.empty(); }));
    showsPattern({320, 240});
  }
  EXPECT_TRUE((*source)->statistics().sharedMemory);

  // Resized by KWin: the stream's format follows. (KWin 5.27 sends no picture of the new size
  // while the window stays still afterwards, so none is awaited here.)
  ASSERT_TRUE(kwin.runScript(R"(
    var windows = workspace.clientList();
    for (var i = 0; i < windows.length; ++i) {
      var w = windows[i];
      if (w.caption == "Tellwind KWin stream")
        w.frameGeometry = {x: w.frameGeometry.x, y: w.frameGeometry.y, width: 400, height: 300};
    }
  )"));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*source)->statistics().bufferSize != FrameSize{400, 300} &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ((*source)->statistics().bufferSize, (FrameSize{400, 300}));
  EXPECT_EQ((*source)->statistics().unusableBuffersSkipped, 0U);

  // The window closes: the capture ends, with the reason.
  endDaemon(window);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return end.has_value(); }));
    EXPECT_EQ(end->reason, PipeWireStreamEndReason::sourceRemoved) << end->detail;
  }
  source->reset();
  stream->reset();
}

}  // namespace
}  // namespace tw::test
