/*
 * Tests the file helpers of the manual probes one at a time: polling for a file through an
 * injected sleep, reading a window selection from text, atomic writes and appends, the
 * tab-separated window table and PNG output from BGRA pixels. Each test gets a fresh directory
 * that SetUp creates with mkdtemp and TearDown removes with all its contents, so the tests share
 * no files.
 */
#include "host/app/probes/probe_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "host/app/probes/png_writer.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

class ProbeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path directory_;
};

TEST_F(ProbeFilesTest, WaitForFileCountsItsChecks) {
  int sleeps = 0;
  // The injected sleep replaces real waiting, so its call count shows how many checks were made.
  // With 0 checks it is never called, and with 3 checks it is called three times. Each call must
  // ask for kProbePollInterval.
  const ProbeSleep countingSleep = [&](std::chrono::milliseconds interval) {
    EXPECT_EQ(interval, kProbePollInterval);
    ++sleeps;
  };
  EXPECT_EQ(waitForFile(directory_ / "x", 0, countingSleep).error(),
            ManualWindowProbeError::timeout);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(waitForFile(directory_ / "x", 3, countingSleep).error(),
            ManualWindowProbeError::timeout);
  EXPECT_EQ(sleeps, 3);

  // A file created between two checks is found at the next one.
  sleeps = 0;
  // The file appears during the second sleep. The check after it finds the file, so the search
  // stops with sleeps at 2 instead of running on to 5.
  const ProbeSleep creatingSleep = [&](std::chrono::milliseconds) {
    if (++sleeps == 2) std::ofstream(directory_ / "x") << "";
  };
  EXPECT_TRUE(waitForFile(directory_ / "x", 5, creatingSleep).has_value());
  EXPECT_EQ(sleeps, 2);
}

TEST_F(ProbeFilesTest, SelectionTextTable) {
  struct Case {
    const char* text;
    std::optional<std::size_t> index;  // with three windows
  };
  // Surrounding whitespace and a leading plus are accepted, and the value must be below the window
  // count, so 3 fails with three windows. Negatives, words, two numbers, trailing letters and a
  // value too large for the integer type give no index.
  const Case cases[] = {
      {" 2 \n", 2},
      {"0", 0},
      {"+1", 1},
      {"\t1\r\n", 1},
      {"-1", std::nullopt},
      {"3", std::nullopt},
      {"two", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"1x", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(selectionIndex(c.text, 3), c.index) << c.text;
  // The number parser keeps the sign; only selectionIndex turns a negative into no index.
  EXPECT_EQ(parseSelectionNumber(" -4\n"), -4);
}

TEST_F(ProbeFilesTest, AtomicWriteReplacesAndFailsInAMissingDirectory) {
  ASSERT_TRUE(writeFileAtomically(directory_ / "stage.txt", "VISIBLE_CAPTURED\n"));
  // The second write replaces the first content instead of adding to it.
  ASSERT_TRUE(writeFileAtomically(directory_ / "stage.txt", "CAPTURE_STOPPED\n"));
  EXPECT_EQ(readWholeFile(directory_ / "stage.txt"), "CAPTURE_STOPPED\n");
  // A write into a missing directory fails and does not create that directory, and only stage.txt
  // remains.
  EXPECT_FALSE(writeFileAtomically(directory_ / "missing" / "stage.txt", "x\n"));
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);

  EXPECT_TRUE(appendToFile(directory_ / "frames.tsv", "a\n"));
  EXPECT_TRUE(appendToFile(directory_ / "frames.tsv", "b\n"));
  EXPECT_EQ(readWholeFile(directory_ / "frames.tsv"), "a\nb\n");
}

TEST_F(ProbeFilesTest, WindowsTable) {
  EXPECT_EQ(windowsTable({{"x11-v1:a", "Eins"}, {"x11-v1:b", "Zwei — Fenster"}}),
            "0\tx11-v1:a\tEins\n1\tx11-v1:b\tZwei — Fenster\n");
  EXPECT_EQ(windowsTable({}), "");
}

TEST_F(ProbeFilesTest, PngHoldsTheBgraPixelsAsRgba) {
  // 2x2 image with a stride of 12 bytes: blue, green / red, half-transparent white.
  const std::vector<std::uint8_t> bgra = {255, 0, 0,   255, 0,   255, 0,   255, 9, 9, 9, 9,
                                          0,   0, 255, 255, 255, 255, 255, 128, 9, 9, 9, 9};
  const fs::path path = directory_ / "capture-visible.png";
  // The stride of 12 is one row of two 4-byte pixels followed by four filler bytes of 9, and the
  // filler must not reach the image. Read back as RGBA, each pixel has blue and red swapped: BGRA
  // 255,0,0,255 (blue) becomes 0,0,255,255.
  ASSERT_TRUE(writePng(path, {2, 2, 12, bgra}));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 2u);
  const std::vector<std::uint8_t> expected = {0,   0, 255, 255, 0,   255, 0,   255,
                                              255, 0, 0,   255, 255, 255, 255, 128};
  EXPECT_EQ(rgba, expected);

  // A width of 4 needs 16 bytes per row, which is more than the stride of 12, so the write is
  // refused.
  EXPECT_FALSE(writePng(path, {4, 2, 12, bgra}));  // rows shorter than the width
  EXPECT_FALSE(writePng(directory_ / "missing" / "a.png", {2, 2, 12, bgra}));
}

}  // namespace
}  // namespace tw::app
