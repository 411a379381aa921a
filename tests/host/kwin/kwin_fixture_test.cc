#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/daemon_process.h"
#include "tests/support/kwin_session.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

TEST(KWinFixtureTest, StartsAndShowsAWaylandWindowOfTheRequestedSize) {
  auto& kwin = KWinSession::shared();
  pid_t window = kwin.launchTestWindow("Tellwind KWin probe", 320, 240);
  ASSERT_GT(window, 0);
  // KWin's own list of windows: title, application id, process and the size of what the
  // client draws (KWin 5.27 offers scripts no clientGeometry; a Wayland window's buffer
  // geometry is its client area).
  ASSERT_TRUE(kwin.runScript(R"(
    var windows = workspace.clientList();
    for (var i = 0; i < windows.length; ++i) {
      var w = windows[i];
      print("window " + w.caption + "|" + w.resourceClass + "|" + w.pid + "|" +
            w.bufferGeometry.width + "x" + w.bufferGeometry.height);
    }
    print("listed");
  )"));
  const std::string expected =
      "window Tellwind KWin probe|tw-wayland-test-window|" + std::to_string(window) + "|320x240";
  std::vector<std::string> output;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::find(output.begin(), output.end(), "listed") == output.end() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    output = kwin.scriptOutput();
  }
  EXPECT_NE(std::find(output.begin(), output.end(), expected), output.end())
      << testing::PrintToString(output);
  endDaemon(window);
}

}  // namespace
}  // namespace tw::test
