// tellwind-viewer --headless: its options, and a whole run against the live host on the test
// display (Xvfb, openbox, the animated tw-test-window, the software encoder, the real core) in
// a private network namespace, whose recording must decode to the window's picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "client/identity/viewer_identity.h"
#include "client/viewer/headless.h"
#include "core/security/spki_pin.h"
#include "host/app/live_platform.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "tests/host/live/live_tablet_fixture.h"
#include "tests/host/live/live_test_support.h"
#include "tests/support/video_decode.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::client {
namespace {

// Sixty-four hex digits, the length --host-pin demands; each pair parses to 0xAA, which the
// good-line test checks on the first byte.
const std::string kPin(64, 'a');

// The pointers aim into each string's own buffer, so `args` must outlive the result and must not
// be changed meanwhile; the trailing null follows the argv convention.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& arg : args) out.push_back(arg.data());
  out.push_back(nullptr);
  return out;
}

std::expected<HeadlessOptions, std::string> parse(std::vector<std::string> args) {
  // Puts the program name in argv[0], as a real process would see it, so callers pass only
  // options; `args` is a copy, so the caller's vector is untouched.
  args.insert(args.begin(), "tellwind-viewer");
  auto argv = argvOf(args);
  return parseHeadlessOptions(static_cast<int>(args.size()), argv.data());
}

TEST(HeadlessOptions, ParsesAGoodCommandLine) {
  const auto options =
      parse({"--headless", "--identity", "/tmp/id", "--host", "10.77.0.1:4433", "--host-pin", kPin,
             "--window", "Editor", "--seconds", "3", "--record", "/tmp/out.mp4"});
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->identity, "/tmp/id");
  EXPECT_EQ(options->window, "Editor");
  EXPECT_EQ(options->seconds, 3u);
  EXPECT_EQ(options->record, std::optional<std::filesystem::path>("/tmp/out.mp4"));
  EXPECT_EQ(options->hostPin[0], 0xAA);
  // Without --record the option stays empty instead of falling back to a default path, and this
  // line also shows --headless is optional for the parser.
  EXPECT_FALSE(parse({"--identity", "d", "--host", "10.77.0.1:1", "--host-pin", kPin, "--window",
                      "W", "--seconds", "1"})
                   ->record.has_value());
}

TEST(HeadlessOptions, BadOptionsSayWhatIsWrong) {
  const std::vector<std::string> good{"--identity", "d",  "--host",   "10.77.0.1:1",
                                      "--host-pin", kPin, "--window", "W",
                                      "--seconds",  "1"};
  // Each case drops or spoils one option of the good line; the last two show that an unknown flag,
  // and a flag with no value after it, are reported before any missing option.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--identity", "d", "--host", "10.77.0.1:1", "--host-pin", kPin, "--window", "W"},
       "--seconds is missing"},
      {{"--host", "10.77.0.1:1", "--host-pin", kPin, "--window", "W", "--seconds", "1"},
       "--identity is missing"},
      {{"--identity", "d", "--host-pin", kPin, "--window", "W", "--seconds", "1"},
       "--host is missing"},
      {{"--identity", "d", "--host", "10.77.0.1:1", "--window", "W", "--seconds", "1"},
       "--host-pin is missing"},
      {{"--identity", "d", "--host", "10.77.0.1:1", "--host-pin", kPin, "--seconds", "1"},
       "--window is missing"},
      {{"--identity", "d", "--host", "example.org:1", "--host-pin", kPin, "--window", "W",
        "--seconds", "1"},
       "--host example.org:1 is not IP:PORT"},
      {{"--identity", "d", "--host", "10.77.0.1:1", "--host-pin", "abc", "--window", "W",
        "--seconds", "1"},
       "--host-pin needs 64 hexadecimal digits"},
      {{"--identity", "d", "--host", "10.77.0.1:1", "--host-pin", kPin, "--window", "W",
        "--seconds", "0"},
       "--seconds needs a whole number from 1 to 86400"},
      {{"--identity", "d", "--host", "10.77.0.1:1", "--host-pin", kPin, "--window", "W",
        "--seconds", "2x"},
       "--seconds needs a whole number from 1 to 86400"},
      {{"--identity", "d", "--host", "10.77.0.1:1", "--host-pin", kPin, "--window", "", "--seconds",
        "1"},
       "--window needs a title"},
      {{"--identity", "d", "--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"--identity"}, "--identity needs a value"},
  };
  // The baseline must parse, so each failure below comes only from its one altered option.
  ASSERT_TRUE(parse(good).has_value());
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // The program exits with 2 on them, before it touches the identity directory.
  std::vector<std::string> args{"tellwind-viewer", "--headless", "--seconds", "1"};
  auto argv = argvOf(args);
  // This line carries --headless but lacks --identity and the other required options, so the parse
  // fails and the run returns at once.
  EXPECT_EQ(runHeadless(static_cast<int>(args.size()), argv.data()), 2);
}

// The pictures of an MP4 file's video track, decoded.
std::expected<std::vector<test::DecodedImage>, std::string> decodeMp4(const std::string& path) {
  // The context must start null so avformat_open_input allocates it; the closer is only built
  // after a successful open.
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
    return std::unexpected("cannot open " + path);
  }
  // Holding a reference to the pointer makes every return below close the input, error paths
  // included.
  struct Closer {
    AVFormatContext*& context;
    ~Closer() { avformat_close_input(&context); }
  } closer{input};
  // The recording must hold exactly one stream, its video track; any extra track fails the test.
  if (avformat_find_stream_info(input, nullptr) < 0 || input->nb_streams != 1) {
    return std::unexpected(std::string("not one stream"));
  }
  const AVCodecParameters* parameters = input->streams[0]->codecpar;
  if (parameters->codec_id != AV_CODEC_ID_H264) return std::unexpected(std::string("not H.264"));
  // The decoder is primed with the codec configuration from the container's extradata before any
  // packet arrives.
  auto decoder = test::VideoDecoder::create(
      host::HardwareVideoCodec::h264,
      {parameters->extradata, static_cast<std::size_t>(parameters->extradata_size)});
  if (!decoder) return std::unexpected(decoder.error());
  std::vector<test::DecodedImage> out;
  AVPacket* packet = av_packet_alloc();
  // A negative result means end of file or a read error; both end the loop, and the buffered
  // pictures are still flushed.
  while (av_read_frame(input, packet) >= 0) {
    auto pictures = (*decoder)->decode({packet->data, static_cast<std::size_t>(packet->size)});
    av_packet_unref(packet);
    if (!pictures) {
      av_packet_free(&packet);
      return std::unexpected(pictures.error());
    }
    for (auto& picture : *pictures) out.push_back(std::move(picture));
  }
  av_packet_free(&packet);
  // Flushing drains pictures still buffered in the decoder; if it fails, the pictures already
  // decoded are kept.
  auto rest = (*decoder)->flush();
  if (rest) {
    for (auto& picture : *rest) out.push_back(std::move(picture));
  }
  return out;
}

// Pixels are BGRA, so red is byte 2 and blue byte 0; each channel may drift by up to 24 after
// encoding and decoding, so an expected red of 255 accepts 231 but not 230.
bool near(const std::uint8_t* bgra, test::PatternColour colour) {
  constexpr int kTolerance = 24;
  return std::abs(bgra[2] - colour.red) <= kTolerance &&
         std::abs(bgra[1] - colour.green) <= kTolerance &&
         std::abs(bgra[0] - colour.blue) <= kTolerance;
}

constexpr char kTitle[] = "Tellwind Headless Viewer";
constexpr int kWidth = 320;
constexpr int kHeight = 240;

class HeadlessLive : public host::testing::LiveTabletTest {
 protected:
  void SetUp() override {
    LiveTabletTest::SetUp();
    // When the base test skips for lack of a live environment, none of the window, identity or
    // host is set up.
    if (IsSkipped()) return;
    test::X11Display::shared();
    // The process id keeps concurrent runs apart, and remove_all clears leftovers from an earlier
    // run that had the same id.
    directory_ =
        std::filesystem::temp_directory_path() / ("tw-headless-" + std::to_string(getpid()));
    std::filesystem::remove_all(directory_);
    // The viewer's own identity; the host admits exactly its certificate.
    const auto identity = IdentityStore(directory_ / "identity").loadOrCreate();
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    const auto pin = security::SpkiPin::from_certificate_der(identity->certificateDer);
    ASSERT_TRUE(pin.has_value());
    // The pin has to be in place before startHost, the last step, so the host is started already
    // knowing the viewer's certificate.
    client_certificate_.pin = *pin;
    auto window = test::TestWindow::launch({.title = kTitle,
                                            .width = kWidth,
                                            .height = kHeight,
                                            .position = {{100, 100}},
                                            .animate = true});
    ASSERT_TRUE(window.has_value()) << window.error();
    window_.emplace(std::move(*window));
    const auto probe = std::make_shared<host::testing::FixedProbe>(true);
    encoders_ = std::make_shared<platform::ffmpeg::FfmpegSessionFactory>(
        host::VideoEncoderBackend::software, *logger_);
    // The same probe object goes to the platform and to both PermissionGate arguments.
    startHost(app::x11LivePlatform(logger_, probe, encoders_), host::PermissionGate(probe, probe));
  }

  void TearDown() override {
    // The base's teardown runs first; the window and the identity directory are removed only after
    // it.
    LiveTabletTest::TearDown();
    window_.reset();
    std::filesystem::remove_all(directory_);
  }

  std::filesystem::path directory_;
  // Created with the fixture, so it already exists when SetUp hands it to the encoder factory and
  // the platform; the test checks its errors at the end.
  std::shared_ptr<host::testing::RecordingLogger> logger_ =
      std::make_shared<host::testing::RecordingLogger>();
  std::shared_ptr<platform::ffmpeg::FfmpegSessionFactory> encoders_;
  std::optional<test::TestWindow> window_;
};

TEST_F(HeadlessLive, RecordsTheAnimatedWindowIntoAnMp4ThatDecodesToItsPicture) {
  const std::string recording = (directory_ / "window.mp4").string();
  std::vector<std::string> args{
      "tellwind-viewer", "--headless",
      "--identity",      (directory_ / "identity").string(),
      "--host",          std::string(test::kHostAddress) + ":" + std::to_string(kPort),
      "--host-pin",      bridge::testing::host_pin_hex(),
      "--window",        kTitle,
      "--seconds",       "2",
      "--record",        recording};
  auto argv = argvOf(args);
  // -1 is never an accepted exit code, so a run that does not write it fails the check below.
  int exitCode = -1;
  // The host's own thread runs meanwhile; the headless run blocks this one.
  std::thread viewer([&] { exitCode = runHeadless(static_cast<int>(args.size()), argv.data()); });
  viewer.join();
  ASSERT_EQ(exitCode, 0);

  const auto pictures = decodeMp4(recording);
  ASSERT_TRUE(pictures.has_value()) << pictures.error();
  // Two seconds of a window that changes at 60 frames per second.
  ASSERT_GE(pictures->size(), 20u);
  std::vector<int> barColumns;
  for (const auto& picture : *pictures) {
    // Every picture must have the window's own size, so the recording shows the window and not the
    // whole display.
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    // Along a row through each half, every pixel is its quadrant's colour or the black bar.
    int firstBlack = -1;
    // Rows 60 and 180 cross the upper and lower quadrants; x runs from 2 to 317 so the lookups two
    // columns to each side stay inside the row.
    for (const int y : {kHeight / 4, 3 * kHeight / 4}) {
      for (int x = 2; x < kWidth - 2; ++x) {
        // Skips x from 158 to 162, where |x - 160| is below 3.
        if (std::abs(x - kWidth / 2) < 3) continue;  // the edge between quadrants blurs
        const std::uint8_t* pixel = picture.bgra.data() + (y * kWidth + x) * 4;
        const bool pattern = near(pixel, test::testPatternColour(x, y, kWidth, kHeight));
        const bool bar = near(pixel, test::kPatternBar);
        // Only the first bar-coloured column over both rows is kept: the bar's left edge in the
        // upper row whenever the bar shows there.
        if (bar && firstBlack < 0) firstBlack = x;
        // Near the bar's edges the colours mix; only far from any black the pattern must hold.
        if (!pattern && !bar) {
          // A pixel matching neither colour passes only when a pixel two columns to its left or
          // right is bar black, so it lies on the bar's blurred edge.
          const std::uint8_t* left = picture.bgra.data() + (y * kWidth + x - 2) * 4;
          const std::uint8_t* right = picture.bgra.data() + (y * kWidth + x + 2) * 4;
          ASSERT_TRUE(near(left, test::kPatternBar) || near(right, test::kPatternBar))
              << "pixel " << x << "," << y;
        }
      }
    }
    // Stays -1 in a picture where neither row shows the bar; that -1 then counts as one more
    // distinct position.
    barColumns.push_back(firstBlack);
  }
  // The bar moves: the recording is the live window, not one picture repeated.
  std::ranges::sort(barColumns);
  // After sorting, the start of the subrange returned by unique is the end of the distinct values,
  // so its distance from begin() counts distinct bar positions, which must be at least 5.
  EXPECT_GE(std::ranges::unique(barColumns).begin() - barColumns.begin(), 5);
  // The host logged no errors at any point in the run.
  EXPECT_TRUE(logger_->errors().empty());
}

}  // namespace
}  // namespace tw::client
