// scripts/demo end to end: the real host streams a real window of its own virtual display to
// the command-line tablet in a private network namespace; the outputs are checked.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/host/app/host_process.h"

namespace tw::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// The processes below `root`, as (pid, parent, name).
struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  std::string name;
};
std::vector<ProcessEntry> descendants(pid_t root) {
  std::vector<ProcessEntry> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    pid_t parent = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    all.push_back({std::stoi(name), parent, line.substr(open + 1, close - open - 1)});
  }
  std::vector<ProcessEntry> below;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& process : all) {
      if (process.parent != parent) continue;
      below.push_back(process);
      frontier.push_back(process.pid);
    }
  }
  return below;
}

// What the demonstration's display lets others do, checked while it runs: a client of
// another user, and one of the same user without the cookie, are refused; its terminal runs
// no shell.
void checkTheRunningDemo(ChildProcess& demo) {
  std::string display;
  for (int i = 0; i < 200 && display.empty(); ++i) {
    const std::string out = demo.standardOutput();
    const auto at = out.find("Virtuelle Anzeige :");
    if (at != std::string::npos) {
      display = out.substr(at + std::string("Virtuelle Anzeige ").size());
      display = display.substr(0, display.find(' '));
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_FALSE(display.empty()) << demo.standardOutput();
  pid_t xterm = 0;
  for (int i = 0; i < 200 && xterm == 0; ++i) {
    for (const auto& process : descendants(demo.pid()))
      if (process.name == "xterm") xterm = process.pid;
    if (xterm == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(xterm, 0) << "the demonstration's terminal did not start";
  // The display is up once the terminal runs on it.
  EXPECT_NE(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u "
                         "XAUTHORITY xdpyinfo -display " +
                         display + " >/dev/null 2>&1")
                            .c_str()),
            0)
      << "another user reached the display";
  EXPECT_NE(
      std::system(
          ("env XAUTHORITY=/dev/null xdpyinfo -display " + display + " >/dev/null 2>&1").c_str()),
      0)
      << "a client without the cookie reached the display";
  for (const auto& process : descendants(xterm)) {
    EXPECT_TRUE(process.name != "bash" && process.name != "sh" && process.name != "dash")
        << "the terminal runs " << process.name;
  }
}

TEST(DemoTest, StreamsTheAnimatedWindowToTheTablet) {
  std::string pattern = (fs::temp_directory_path() / "tw-demo-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path directory = pattern;
  ChildProcess demo(TW_DEMO_SCRIPT, {}, directory,
                    {{"BUILD_DIR", TW_BUILD_DIR},
                     {"DEMO_OUT", (directory / "out").string()},
                     {"DEMO_SECONDS", "3"},
                     {"DEMO_KEEP", "1"}});
  checkTheRunningDemo(demo);
  ASSERT_EQ(demo.wait(120s), 0) << demo.standardOutput() << demo.standardError();
  // Kept: the logs, under the outputs; no key left the private directory.
  EXPECT_TRUE(fs::exists(directory / "out" / "demo-logs" / "host.log"));
  for (const auto& kept : fs::recursive_directory_iterator(directory / "out")) {
    if (!kept.is_regular_file()) continue;
    std::ifstream file(kept.path());
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << kept.path();
    EXPECT_EQ(text.find("private_key_der_base64"), std::string::npos) << kept.path();
  }
  EXPECT_NE(demo.standardOutput().find("TwTestWindow — Tellwind Demo"), std::string::npos)
      << demo.standardOutput();

  // The MP4 holds decodable H.264 of the window's size.
  const std::string probe = commandOutput(
      "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
      "-of csv=p=0 " +
      (directory / "out" / "stream.mp4").string());
  unsigned width = 0, height = 0, frames = 0;
  char codec[16] = {};
  ASSERT_EQ(std::sscanf(probe.c_str(), "%15[^,],%u,%u,%u", codec, &width, &height, &frames), 4)
      << probe;
  EXPECT_STREQ(codec, "h264");
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 720u);
  EXPECT_GT(frames, 10u);

  // The first frame shows the test pattern: red top left, blue bottom left, white bottom right.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(
      png_image_begin_read_from_file(&image, (directory / "out" / "first-frame.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  const auto near = [&](int x, int y, int r, int g, int b) {
    const auto* p = &rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
    return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
  };
  EXPECT_TRUE(near(100, 100, 255, 0, 0));
  EXPECT_TRUE(near(100, 600, 0, 0, 255));
  EXPECT_TRUE(near(1200, 600, 255, 255, 255));
  fs::remove_all(directory);
}

}  // namespace
}  // namespace tw::app::testing
