// scripts/demo end to end: the real host streams a real window of its own virtual display to
// the command-line tablet in a private network namespace; the outputs are checked.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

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

TEST(DemoTest, StreamsTheAnimatedWindowToTheTablet) {
  std::string pattern = (fs::temp_directory_path() / "tw-demo-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path directory = pattern;
  ChildProcess demo(TW_DEMO_SCRIPT, {}, directory,
                    {{"BUILD_DIR", TW_BUILD_DIR},
                     {"DEMO_OUT", (directory / "out").string()},
                     {"DEMO_SECONDS", "3"}});
  ASSERT_EQ(demo.wait(120s), 0) << demo.standardOutput() << demo.standardError();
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
