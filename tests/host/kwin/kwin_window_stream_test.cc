// KWin's stream of a still Wayland window, read by the PipeWire frame source.
#include "tests/support/kwin_window_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

TEST(KWinWindowStreamTest, AStillWindowsPictureArrivesThroughTheFrameSource) {
  auto& kwin = KWinSession::shared();
  const std::string title = "Tellwind KWin stream";
  pid_t window = kwin.launchTestWindow(title, 320, 240);
  ASSERT_GT(window, 0);
  const auto uuid = windowUuid(kwin, title);
  ASSERT_FALSE(uuid.empty());
  auto stream = KWinWindowStream::start(kwin.socketPath().string(), uuid);
  ASSERT_TRUE(stream.has_value()) << stream.error();

  std::mutex mutex;
  std::condition_variable arrived;
  FrameSize size;
  std::vector<std::uint8_t> pixels;
  auto source =
      PipeWireFrameSource::start({.nodeId = (*stream)->nodeId()},
                                 {.frame =
                                      [&](const PipeWireFrame& frame) {
                                        std::lock_guard lock(mutex);
                                        size = frame.size;
                                        pixels.assign(frame.pixels.begin(), frame.pixels.end());
                                        arrived.notify_all();
                                      },
                                  .ended = {}});
  ASSERT_TRUE(source.has_value()) << source.error().detail;
  std::unique_lock lock(mutex);
  // The window does not change: only the picture KWin sends at the start can come.
  ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return !pixels.empty(); }));
  EXPECT_EQ(size, (FrameSize{320, 240}));
  const auto statistics = (*source)->statistics();
  EXPECT_TRUE(statistics.sharedMemory);
  for (const auto& [x, y] : {std::pair{80, 60}, {240, 60}, {80, 180}, {240, 180}}) {
    const auto expected = testPatternColour(x, y, size.width, size.height);
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size.width + x) * 4];
    EXPECT_EQ((PatternColour{p[2], p[1], p[0]}), expected) << x << "," << y;
    EXPECT_EQ(p[3], 0xFF) << x << "," << y;
  }
  lock.unlock();
  source->reset();
  stream->reset();
  endDaemon(window);
}

}  // namespace
}  // namespace tw::test
