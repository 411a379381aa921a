// The three operator-guided probes of the real executable on the test display, with the
// test playing the person's part through the files.
#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/host/app/host_process.h"
#include "tests/support/x11_client.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_input_log.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns an empty string when the file cannot be opened, so callers comparing it with expected
// text just see no match yet.
std::string readText(const fs::path& path) {
  std::ifstream stream(path);
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

// Creates the file or empties it. For the probes, the file's existence is the person's signal that
// a step is done.
void touch(const fs::path& path) { std::ofstream(path) << ""; }

class ProbesTest : public ::testing::Test {
 protected:
  // Every probe runs on the shared test display and works in the work directory inside a fresh
  // temporary directory, which TearDown removes.
  void SetUp() override {
    display_ = test::X11Display::shared().name();
    std::string pattern = (fs::temp_directory_path() / "tw-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    fs::create_directories(directory_ / "work");
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The probe gets the option and the work directory as arguments, plus config and data homes
  // under the temporary directory. Its stores therefore stay separate from those of the user
  // running the tests.
  std::unique_ptr<ChildProcess> startProbe(const std::string& option) {
    return std::make_unique<ChildProcess>(
        hostBinary(), std::vector<std::string>{option, (directory_ / "work").string()}, directory_,
        std::map<std::string, std::string>{{"DISPLAY", display_},
                                           {"XDG_CONFIG_HOME", (directory_ / "config").string()},
                                           {"XDG_DATA_HOME", (directory_ / "data").string()}});
  }

  // Waits for the probe's file to hold `text` (a whole line), while the probe runs.
  bool waitForText(const fs::path& file, const std::string& text, ChildProcess& probe) {
    // The wait also ends as soon as the probe exits, so a failed probe does not use up the full 30
    // seconds. Because of that early exit, the final read decides the result.
    return test::waitUntil(
               [&] {
                 return readText(directory_ / "work" / file) == text + "\n" || probe.wait(0ms);
               },
               30s) &&
           readText(directory_ / "work" / file) == text + "\n";
  }

  // The index of the window whose title contains `title` in "windows.tsv".
  std::optional<int> indexOf(const std::string& title) {
    // Each line starts with the index and a tab. The first line containing the title wins, and the
    // number before its tab is returned: "1\tx11-v1:b\tZwei" gives 1.
    std::istringstream lines(readText(directory_ / "work" / "windows.tsv"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(title) != std::string::npos) return std::stoi(line.substr(0, line.find('\t')));
    }
    return std::nullopt;
  }

  std::string display_;
  fs::path directory_;
};

TEST_F(ProbesTest, WindowProbeRefusesAClosedWindowInAnOrderlyWay) {
  auto window = test::TestWindow::launch({.title = "Probe Vanishing"});
  ASSERT_TRUE(window) << window.error();
  auto probe = startProbe("--window-discovery-manual");
  ASSERT_TRUE(
      test::waitUntil([&] { return fs::exists(directory_ / "work" / "windows.tsv"); }, 30s));
  const auto index = indexOf("Probe Vanishing");
  ASSERT_TRUE(index) << readText(directory_ / "work" / "windows.tsv");
  // A word and an out-of-range index are no answer yet; the probe keeps polling.
  std::ofstream(directory_ / "work" / "selection.txt") << "zwei\n";
  // "zwei" is no number, so the probe keeps polling and is still running after 500 ms.
  EXPECT_FALSE(probe->wait(500ms).has_value());
  ASSERT_TRUE(window->close());
  // The window is closed before its index is written, so the probe receives a window that no
  // longer exists. The index padded with spaces is still accepted, and the probe must end with 0
  // and report that it refused the window in an orderly way.
  std::ofstream(directory_ / "work" / "selection.txt") << "  " << *index << " \n";
  EXPECT_EQ(probe->wait(30s), 0) << probe->standardError();
  EXPECT_EQ(readText(directory_ / "work" / "result.txt"),
            "ERFOLG: verschwundenes Fenster kontrolliert abgelehnt\n");
}

TEST_F(ProbesTest, CaptureProbeWalksEveryStage) {
  auto window = test::TestWindow::launch(
      {.title = "Probe Capture", .width = 200, .height = 120, .position = std::pair{100, 100}});
  ASSERT_TRUE(window) << window.error();
  auto probe = startProbe("--single-window-capture-manual");
  ASSERT_TRUE(
      test::waitUntil([&] { return fs::exists(directory_ / "work" / "windows.tsv"); }, 30s));
  const auto index = indexOf("Probe Capture");
  ASSERT_TRUE(index);
  // Writing the selection starts the capture. From then on, stage.txt holds the last stage the
  // probe reached.
  std::ofstream(directory_ / "work" / "selection.txt") << *index << "\n";
  ASSERT_TRUE(waitForText("stage.txt", "VISIBLE_CAPTURED", *probe)) << probe->standardError();

  // The picture is the window's own pattern.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(
      &image, (directory_ / "work" / "capture-visible.png").c_str()));
  // Reading back as RGB gives three bytes per pixel, row after row, which is the layout that at
  // indexes.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image.width, 200u);
  EXPECT_EQ(image.height, 120u);
  const auto at = [&](int x, int y) {
    const auto* p = &rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
    return test::PatternColour{p[0], p[1], p[2]};
  };
  // The moving bar covers at most one of two points 50 pixels apart.
  EXPECT_TRUE(at(20, 20) == test::kPatternTopLeft || at(70, 20) == test::kPatternTopLeft);
  EXPECT_TRUE(at(120, 100) == test::kPatternBottomRight ||
              at(180, 100) == test::kPatternBottomRight);

  // Covered by another window, the capture still sees its own pixels; the resize makes sure
  // a new frame follows the change of target.
  auto cover = test::TestWindow::launch(
      {.title = "Probe Cover", .width = 300, .height = 200, .position = std::pair{80, 80}});
  ASSERT_TRUE(cover) << cover.error();
  test::X11TestClient client;
  touch(directory_ / "work" / "occluded.txt");
  std::this_thread::sleep_for(300ms);  // the probe switches its target first
  // Growing the window from 200 to 210 pixels wide forces a new frame after the probe has switched
  // its target, so the covered capture has something to record.
  client.resize(window->window(), 210, 120);
  ASSERT_TRUE(waitForText("stage.txt", "OCCLUDED_CAPTURED", *probe))
      << probe->standardError() << readText(directory_ / "work" / "frames.tsv").size();
  EXPECT_TRUE(fs::exists(directory_ / "work" / "capture-occluded.png"));

  client.minimize(window->window());
  touch(directory_ / "work" / "minimized.txt");
  ASSERT_TRUE(waitForText("stage.txt", "MINIMIZED_OBSERVED", *probe)) << probe->standardError();
  const std::string observation = readText(directory_ / "work" / "minimized-observation.txt");
  // The observation holds seven tab-separated fields, and the first starts with "complete=".
  EXPECT_EQ(std::count(observation.begin(), observation.end(), '\t'), 6) << observation;
  EXPECT_EQ(observation.rfind("complete=", 0), 0u) << observation;
  // The window is restored before restored.txt tells the probe, which then stops capturing.
  client.activate(window->window());
  touch(directory_ / "work" / "restored.txt");

  ASSERT_TRUE(waitForText("stage.txt", "CAPTURE_STOPPED", *probe)) << probe->standardError();
  ASSERT_TRUE(window->close());
  // The window is closed before closed.txt is written, so the probe checks a window that is really
  // gone before it writes its result.
  touch(directory_ / "work" / "closed.txt");
  EXPECT_EQ(probe->wait(30s), 0) << probe->standardError();
  EXPECT_EQ(readText(directory_ / "work" / "result.txt"),
            "ERFOLG: Einzelfensterbilder, Stop-Gate und geschlossenes Fenster geprüft\n");
  const std::string frames = readText(directory_ / "work" / "frames.tsv");
  // Frame numbering starts at 0, and at least one complete frame has the original 200x120 size.
  EXPECT_EQ(frames.rfind("0\t", 0), 0u) << frames;
  EXPECT_NE(frames.find("\t200x120\ttrue\tcomplete\n"), std::string::npos) << frames;
}

TEST_F(ProbesTest, CaptureProbeRefusesAnInvalidSelection) {
  auto probe = startProbe("--single-window-capture-manual");
  ASSERT_TRUE(
      test::waitUntil([&] { return fs::exists(directory_ / "work" / "windows.tsv"); }, 30s));
  // "-1" is no valid selection: the probe ends with 1, reports a failed lifecycle and never writes
  // stage.txt.
  std::ofstream(directory_ / "work" / "selection.txt") << "-1\n";
  EXPECT_EQ(probe->wait(30s), 1);
  EXPECT_NE(probe->standardError().find("Fehler: Host-Lifecycle ist fehlgeschlagen"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(directory_ / "work" / "stage.txt"));
}

TEST_F(ProbesTest, InputProbeClicksIntoItsTargetWindow) {
  const std::string log = (directory_ / "input.log").string();
  // The target window records its input events in input.log. The probe looks for a window with
  // this title and class.
  auto target = test::TestWindow::launch({.title = "Tellwind Input Target",
                                          .windowClass = "TellwindInputTarget",
                                          .width = 200,
                                          .height = 100,
                                          .inputLog = log});
  ASSERT_TRUE(target) << target.error();
  auto probe = startProbe("--input-injection-manual");
  // This probe runs to its end without any file from the test.
  EXPECT_EQ(probe->wait(30s), 0) << probe->standardError();
  EXPECT_EQ(readText(directory_ / "work" / "host-result.txt"), "PRIMARY_CLICK_SENT\n");
  // The log is written by the target window's process, so the release can arrive after the probe
  // has exited. The test waits up to 5 s for it.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto entries = test::readInputLog(log);
        return std::any_of(entries.begin(), entries.end(),
                           [](const auto& e) { return e.kind == "button-release"; });
      },
      5s));
  const auto entries = test::readInputLog(log);
  // Only button entries are kept; all other log entries are ignored.
  std::vector<test::InputLogEntry> buttons;
  for (const auto& entry : entries) {
    if (entry.kind.rfind("button-", 0) == 0) buttons.push_back(entry);
  }
  // One primary click in the middle of the window (x and y of 32768 over 65,535).
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].kind, "button-press");
  EXPECT_EQ(buttons[1].kind, "button-release");
  for (const auto& button : buttons) {
    ASSERT_EQ(button.values.size(), 3u);
    EXPECT_EQ(button.values[0], 1);  // the left button
    // The middle of the 200x100 window is at 100,50. One pixel of tolerance allows for rounding.
    EXPECT_NEAR(button.values[1], 100, 1);
    EXPECT_NEAR(button.values[2], 50, 1);
  }
}

TEST_F(ProbesTest, InputProbeWithoutItsTargetWindowFails) {
  // No target window was launched, so the probe ends with 1 and writes no host-result.txt.
  auto probe = startProbe("--input-injection-manual");
  EXPECT_EQ(probe->wait(30s), 1);
  EXPECT_FALSE(fs::exists(directory_ / "work" / "host-result.txt"));
}

}  // namespace
}  // namespace tw::app::testing
