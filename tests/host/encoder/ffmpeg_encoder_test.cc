// The encoder on the real compressors: what comes out must decode, match the input, pass
// the protocol's own checks and mux into an MP4 that ffmpeg plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/protocol/validation.h"
#include "host/kit/encoder/codec_configuration.h"
#include "host/kit/encoder/hardware_encoding_capture_consumer.h"
#include "host/kit/encoder/hardware_video_encoder.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "tests/support/video_decode.h"
#include "tests/support/video_pattern.h"

namespace tw::host {
namespace {

using platform::ffmpeg::FfmpegSessionFactory;
using E = HardwareVideoEncoderError;

// Collects the messages of the compressors under test so that they can be checked. Each append is
// made under the mutex.
class RecordingLogger final : public HostLogging {
 public:
  void info(std::string_view message) override {
    std::lock_guard guard(mutex);
    infos.emplace_back(message);
  }
  void error(std::string_view message) override {
    std::lock_guard guard(mutex);
    errors.emplace_back(message);
  }
  std::mutex mutex;
  std::vector<std::string> infos;
  std::vector<std::string> errors;
};

// Decoded pictures must be this close to the input. Measured here at 6 Mbit/s: 41.8 to
// 43.8 dB for both codecs and both sizes (the BGRA -> 4:2:0 -> BGRA round trip alone gives
// 43.7 dB); a wrong colour matrix or range falls far below.
constexpr double kPsnrFloorDb = 36.0;

// Any codec other than h264 maps to Hevc.
protocol::VideoCodec protocolCodec(HardwareVideoCodec codec) {
  return codec == HardwareVideoCodec::h264 ? protocol::VideoCodec::H264
                                           : protocol::VideoCodec::Hevc;
}

// Reads the command's whole standard output in chunks of up to 255 characters. A non-zero exit
// adds a marker, so that comparisons with the expected text fail. If popen fails, the result is
// empty.
std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pclose(pipe) != 0) out += "<exit status non-zero>";
  }
  return out;
}

HardwareVideoEncoder::Configuration config(HardwareVideoCodec codec, int width, int height,
                                           int keyFrameInterval = 60) {
  // Bitrate of 6 Mbit/s, the rate at which the PSNR floor was measured, with 60 pictures between
  // key frames unless a test asks otherwise.
  return {codec, width, height, 60, 6'000'000, keyFrameInterval};
}

struct EncodedRun {
  std::vector<EncodedVideoFrame> frames;
  std::vector<test::VideoPattern> inputs;
};

// Paints a different pattern for each index and keeps it in inputs at the same position as its
// frame, for later comparison. It stops at the first refused frame, so callers assert the count.
EncodedRun encodeFrames(HardwareVideoEncoder& encoder, int count) {
  EncodedRun out;
  const auto& c = encoder.configuration();
  for (int i = 0; i < count; ++i) {
    test::VideoPattern pattern(c.width, c.height);
    pattern.paint(i);
    auto frame = encoder.encode({pattern.data(), c.width, c.height, pattern.stride()},
                                static_cast<std::uint64_t>(i) * 16'667 + 5);
    EXPECT_TRUE(frame.has_value()) << "frame " << i;
    if (!frame) break;
    out.frames.push_back(std::move(*frame));
    out.inputs.push_back(std::move(pattern));
  }
  return out;
}

// Turns each frame into decoder input: its length-prefixed data, its time and its key flag.
std::vector<test::AccessUnit> accessUnits(const std::vector<EncodedVideoFrame>& frames) {
  std::vector<test::AccessUnit> units;
  for (const auto& f : frames) {
    units.push_back({f.lengthPrefixedData, f.presentationTimeMicroseconds, f.isKeyFrame});
  }
  return units;
}

struct SizeCase {
  HardwareVideoCodec codec;
  int width;
  int height;
};

class RealEncoderTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RealEncoderTest, OutputDecodesToTheInputAndPassesTheProtocolChecks) {
  const auto [codec, width, height] = GetParam();
  RecordingLogger logger;
  // The software backend must report no hardware acceleration. Its single info message must name
  // libx264 or libx265.
  FfmpegSessionFactory factory(VideoEncoderBackend::software, logger);
  auto encoder = HardwareVideoEncoder::create(config(codec, width, height), factory);
  ASSERT_TRUE(encoder.has_value()) << caseName(encoder.error());
  EXPECT_FALSE((*encoder)->isHardwareAccelerated());
  ASSERT_EQ(logger.infos.size(), 1u) << "the chosen compressor is named once";
  EXPECT_NE(logger.infos[0].find(codec == HardwareVideoCodec::h264 ? "libx264" : "libx265"),
            std::string::npos);

  constexpr int kFrames = 8;
  const EncodedRun run = encodeFrames(**encoder, kFrames);
  ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE((*encoder)->finish().has_value());
  EXPECT_TRUE(logger.errors.empty());

  const EncodedVideoFrame& first = run.frames[0];
  ASSERT_TRUE(first.isKeyFrame);
  // H.264 carries SPS and PPS. HEVC carries VPS, SPS and PPS.
  ASSERT_EQ(first.parameterSets.size(), codec == HardwareVideoCodec::h264 ? 2u : 3u);
  // 00 00 00 01 and the first parameter set open the first frame.
  std::vector<std::uint8_t> opening = {0, 0, 0, 1};
  opening.insert(opening.end(), first.parameterSets[0].begin(), first.parameterSets[0].end());
  ASSERT_GE(first.annexBData.size(), opening.size());
  EXPECT_TRUE(std::equal(opening.begin(), opening.end(), first.annexBData.begin()));
  EXPECT_TRUE(protocol::validate_codec_config(protocolCodec(codec), first.codecConfiguration));
  if (codec == HardwareVideoCodec::h264) {
    auto sps = parseH264Sps(first.parameterSets[0]);
    ASSERT_TRUE(sps.has_value());
    // profile_idc 100 is High.
    EXPECT_EQ(sps->profileIdc, 100) << "High profile";
  }
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    const auto& f = run.frames[i];
    // With a key-frame interval of 60 and only 8 frames, only the first may be a key frame.
    EXPECT_EQ(f.isKeyFrame, i == 0) << i;
    EXPECT_TRUE(protocol::validate_nal_layout(f.lengthPrefixedData)) << i;
    EXPECT_EQ(f.codecConfiguration, first.codecConfiguration);
    EXPECT_EQ(f.width, width);
    EXPECT_EQ(f.height, height);
  }

  // All frames are decoded with the first frame's configuration, which every frame has been shown
  // to share.
  auto decoded = test::decodeAccessUnits(codec, first.codecConfiguration, accessUnits(run.frames));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->size(), run.frames.size());
  for (std::size_t i = 0; i < decoded->size(); ++i) {
    const auto& image = (*decoded)[i];
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    // smpte170m and tv range must match the encoder's colour conversion. Otherwise the PSNR check
    // below falls far short.
    EXPECT_EQ(image.colorSpace, "smpte170m");
    EXPECT_EQ(image.colorRange, "tv");
    const double psnr = test::psnrBgr(image, run.inputs[i].data(), run.inputs[i].stride());
    EXPECT_GE(psnr, kPsnrFloorDb) << "frame " << i;
    // The PSNR of each frame is written into the test report.
    RecordProperty("psnr_" + std::to_string(i), std::to_string(psnr));
  }
}

TEST_P(RealEncoderTest, Mp4WithOurRecordPlaysInFfmpeg) {
  const auto [codec, width, height] = GetParam();
  RecordingLogger logger;
  FfmpegSessionFactory factory(VideoEncoderBackend::software, logger);
  // Key-frame interval 5, so 12 frames have key frames at 0, 5 and 10.
  auto encoder = HardwareVideoEncoder::create(config(codec, width, height, 5), factory);
  ASSERT_TRUE(encoder.has_value());
  const EncodedRun run = encodeFrames(**encoder, 12);
  ASSERT_EQ(run.frames.size(), 12u);
  std::vector<bool> keys;
  for (const auto& f : run.frames) keys.push_back(f.isKeyFrame);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, false, true, false, false, false,
                                     false, true, false}))
      << "key frames exactly every 5 pictures";

  // The codec, the width and the process id keep the four instantiations and simultaneous runs
  // from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tw_encoder_" + std::string(textForm(codec)) + "_" + std::to_string(width) +
                     "_" + std::to_string(::getpid()) + ".mp4");
  auto written = test::writeMp4(path.string(), codec, width, height,
                                run.frames[0].codecConfiguration, accessUnits(run.frames));
  ASSERT_TRUE(written.has_value()) << written.error();
  // ffprobe prints codec_name,width,height,nb_read_frames as one CSV line, for example
  // h264,320,240,12. Any stderr text is merged into the output and breaks the match.
  const std::string probe = runCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
      path.string() + "' 2>&1");
  const std::string name = codec == HardwareVideoCodec::h264 ? "h264" : "hevc";
  EXPECT_EQ(probe, name + "," + std::to_string(width) + "," + std::to_string(height) + ",12\n");
  // Decoding to the null muxer with -v error prints nothing unless the stream has a fault.
  const std::string decodeErrors =
      runCommand("ffmpeg -v error -i '" + path.string() + "' -f null - 2>&1");
  EXPECT_EQ(decodeErrors, "");
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndSizes, RealEncoderTest,
                         ::testing::Values(SizeCase{HardwareVideoCodec::h264, 320, 240},
                                           SizeCase{HardwareVideoCodec::h264, 1280, 720},
                                           SizeCase{HardwareVideoCodec::hevc, 320, 240},
                                           SizeCase{HardwareVideoCodec::hevc, 1280, 720}),
                         [](const auto& info) {
                           // Names each instance from the codec's textForm and the size, such as
                           // …_320x240.
                           return std::string(textForm(info.param.codec)) + "_" +
                                  std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// The repeated timestamp 100 is refused. The picture at 101 then still encodes, and not as a key
// frame, so the refusal left the stream intact.
TEST(RealEncoder, EqualTimestampIsRefusedAndTheNextPictureStillEncodes) {
  RecordingLogger logger;
  FfmpegSessionFactory factory(VideoEncoderBackend::software, logger);
  for (auto codec : kAllHardwareVideoCodecs) {
    SCOPED_TRACE(textForm(codec));
    auto encoder = HardwareVideoEncoder::create(config(codec, 64, 64), factory);
    ASSERT_TRUE(encoder.has_value());
    test::VideoPattern pattern(64, 64);
    pattern.paint(0);
    const BgraImageView view{pattern.data(), 64, 64, pattern.stride()};
    ASSERT_TRUE((*encoder)->encode(view, 100).has_value());
    auto repeated = (*encoder)->encode(view, 100);
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error(), E::nonMonotonicTimestamp);
    auto next = (*encoder)->encode(view, 101);
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->isKeyFrame);
  }
}

TEST(RealEncoder, TinyPicturesEncode) {
  // libx265 refuses sizes below 16; the compressor pads such pictures up.
  RecordingLogger logger;
  FfmpegSessionFactory factory(VideoEncoderBackend::software, logger);
  for (auto codec : kAllHardwareVideoCodecs) {
    SCOPED_TRACE(textForm(codec));
    auto encoder = HardwareVideoEncoder::create(config(codec, 2, 2), factory);
    ASSERT_TRUE(encoder.has_value()) << caseName(encoder.error());
    const std::uint8_t white[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                    255, 255, 255, 255, 255, 255, 255, 255};
    // A 2 × 2 BGRA image has a stride of 2 × 4 = 8 bytes, and all 16 bytes are 255.
    auto frame = (*encoder)->encode({white, 2, 2, 8}, 1);
    ASSERT_TRUE(frame.has_value()) << caseName(frame.error());
    auto decoded = test::decodeAccessUnits(codec, frame->codecConfiguration,
                                           {{frame->lengthPrefixedData, 1, true}});
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(decoded->size(), 1u);
    // bgra[0] is the blue byte of the top-left pixel, which must stay near white.
    EXPECT_GE((*decoded)[0].bgra[0], 200) << "the picture sits in the top-left corner";
    // What the frame announces is what a decoder shows.
    EXPECT_EQ((*decoded)[0].width, frame->width);
    EXPECT_EQ((*decoded)[0].height, frame->height);
  }
}

// Saturated and mixed colours in 32 × 32 patches; a matrix in the stream that differs from
// the converter's shifts them by 20 to 40 levels.
struct Patch {
  std::uint8_t r, g, b;
};
// Six patches of 32 pixels make a 192 × 32 image.
constexpr Patch kPatches[] = {{255, 0, 0},    {0, 255, 0},    {0, 0, 255},
                              {230, 150, 40}, {40, 200, 220}, {128, 128, 128}};
constexpr int kPatchSize = 32;

BgraImage patchImage(int scaleX = 1, int scaleY = 1) {
  const int count = static_cast<int>(std::size(kPatches));
  // scaleX and scaleY stretch each patch. (2, 2) gives 384 × 64 and (1, 2) gives 192 × 64, each
  // with the same patch layout.
  BgraImage image(count * kPatchSize * scaleX, kPatchSize * scaleY);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // x / (32 × scaleX) picks the patch a column belongs to.
      const Patch& p = kPatches[x / (kPatchSize * scaleX)];
      std::uint8_t* px = image.data() + y * image.stride() + x * 4;
      // Bytes are in BGRA order.
      px[0] = p.b;
      px[1] = p.g;
      px[2] = p.r;
      px[3] = 255;
    }
  }
  return image;
}

void expectPatches(const test::DecodedImage& decoded) {
  for (std::size_t i = 0; i < std::size(kPatches); ++i) {
    // Each patch is sampled at its centre, x = i × 32 + 16 and y = 16. Rows are addressed as width
    // × 4 bytes.
    const int x = static_cast<int>(i) * kPatchSize + kPatchSize / 2;
    const int y = kPatchSize / 2;
    const std::uint8_t* px = decoded.bgra.data() + (y * decoded.width + x) * 4;
    const Patch& want = kPatches[i];
    // A tolerance of 8 levels lies well below the 20 to 40 levels a mismatched matrix would cause.
    EXPECT_NEAR(px[2], want.r, 8) << "patch " << i;
    EXPECT_NEAR(px[1], want.g, 8) << "patch " << i;
    EXPECT_NEAR(px[0], want.b, 8) << "patch " << i;
  }
}

TEST(RealEncoder, ColoursSurviveTheRoundTripAndScaling) {
  RecordingLogger logger;
  FfmpegSessionFactory factory(VideoEncoderBackend::software, logger);
  const auto image = patchImage();
  // The same patches at twice the size and at twice the height only, scaled down.
  const auto large = patchImage(2, 2);
  const auto tall = patchImage(1, 2);
  for (auto codec : kAllHardwareVideoCodecs) {
    SCOPED_TRACE(textForm(codec));
    auto encoder =
        HardwareVideoEncoder::create(config(codec, image.width(), image.height()), factory);
    ASSERT_TRUE(encoder.has_value()) << caseName(encoder.error());
    auto plain = (*encoder)->encode(image.view(), 1);
    // 384 × 64 is scaled to 192 × 32 in both directions. The next call scales 192 × 64 to 192 × 32
    // in height only. The timestamps 1, 2 and 3 keep rising.
    auto scaled =
        (*encoder)->encode(ScaledImageView{large.view(), image.width(), image.height()}, 2);
    auto lower = (*encoder)->encode(ScaledImageView{tall.view(), image.width(), image.height()}, 3);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(scaled.has_value());
    ASSERT_TRUE(lower.has_value());
    auto decoded = test::decodeAccessUnits(codec, plain->codecConfiguration,
                                           {{plain->lengthPrefixedData, 1, true},
                                            {scaled->lengthPrefixedData, 2, false},
                                            {lower->lengthPrefixedData, 3, false}});
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(decoded->size(), 3u);
    for (const auto& picture : *decoded) {
      ASSERT_EQ(picture.width, image.width());
      ASSERT_EQ(picture.height, image.height());
      EXPECT_EQ(picture.colorSpace, "smpte170m");
      expectPatches(picture);
    }
  }
}

TEST(RealEncoderBackends, ForcedVaapiWithoutRenderNodeIsUnavailableAndAutoFallsBack) {
  RecordingLogger logger;
  // An empty directory stands in for the render-node directory, so no device is found.
  const auto empty =
      std::filesystem::temp_directory_path() / ("tw_no_dri_" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  for (auto codec : kAllHardwareVideoCodecs) {
    SCOPED_TRACE(textForm(codec));
    FfmpegSessionFactory vaapi(VideoEncoderBackend::vaapi, logger, empty.string());
    // Forcing VA-API without a device is refused as hardwareUnavailable, and the codec preference
    // stays h264.
    auto refused = HardwareVideoEncoder::create(config(codec, 320, 240), vaapi);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), E::hardwareUnavailable);
    EXPECT_EQ(vaapi.preferredLiveCodec(), HardwareVideoCodec::h264);

    FfmpegSessionFactory automatic(VideoEncoderBackend::automatic, logger, empty.string());
    // The automatic backend falls back to software, which reports no hardware acceleration.
    auto fallback = HardwareVideoEncoder::create(config(codec, 320, 240), automatic);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_FALSE((*fallback)->isHardwareAccelerated());
    EXPECT_EQ(automatic.preferredLiveCodec(), HardwareVideoCodec::h264);
  }
  // A render node that is not a device at all fails cleanly too.
  std::FILE* fake = std::fopen((empty / "renderD128").c_str(), "w");
  ASSERT_NE(fake, nullptr);
  std::fclose(fake);
  FfmpegSessionFactory vaapi(VideoEncoderBackend::vaapi, logger, empty.string());
  auto refused = HardwareVideoEncoder::create(config(HardwareVideoCodec::h264, 320, 240), vaapi);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), E::hardwareUnavailable);
  EXPECT_EQ(vaapi.preferredLiveCodec(), HardwareVideoCodec::h264);
  std::filesystem::remove_all(empty);
}

TEST(RealEncoderBackends, AutoTriesVaapiOncePerCodec) {
  RecordingLogger logger;
  const auto nodes =
      std::filesystem::temp_directory_path() / ("tw_dead_dri_" + std::to_string(::getpid()));
  std::filesystem::create_directories(nodes);
  // A render node that cannot encode (here: not a device at all).
  std::FILE* fake = std::fopen((nodes / "renderD128").c_str(), "w");
  ASSERT_NE(fake, nullptr);
  std::fclose(fake);
  FfmpegSessionFactory automatic(VideoEncoderBackend::automatic, logger, nodes.string());
  // Every resize makes a new encoder; only the first one tries the device.
  for (int width : {320, 322, 640}) {
    auto encoder =
        HardwareVideoEncoder::create(config(HardwareVideoCodec::h264, width, 240), automatic);
    ASSERT_TRUE(encoder.has_value());
    EXPECT_FALSE((*encoder)->isHardwareAccelerated());
  }
  EXPECT_EQ(automatic.vaapiAttempts(), 1u);
  // The HEVC question is asked once as well, by the codec choice or the first encoder.
  EXPECT_EQ(automatic.preferredLiveCodec(), HardwareVideoCodec::h264);
  EXPECT_EQ(automatic.preferredLiveCodec(), HardwareVideoCodec::h264);
  auto hevc = HardwareVideoEncoder::create(config(HardwareVideoCodec::hevc, 320, 240), automatic);
  ASSERT_TRUE(hevc.has_value());
  EXPECT_EQ(automatic.vaapiAttempts(), 2u);
  std::filesystem::remove_all(nodes);
}

TEST(RealEncoderConsumer, PaddingOfOddContentDecodesAsBlack) {
  RecordingLogger logger;
  std::vector<EncodedVideoResult> results;
  // A real consumer backed by the software factory. The sink appends results on the worker thread,
  // and they are read only after receive returns.
  HardwareEncodingCaptureConsumer consumer(
      {HardwareVideoCodec::h264, 0, 0, 60, 6'000'000, 60},
      [&](EncodedVideoResult result) { results.push_back(std::move(result)); },
      std::make_shared<FfmpegSessionFactory>(VideoEncoderBackend::software, logger));
  // White content of 1001 × 601 in a 1200 × 700 image whose outside part is mid grey.
  CapturePixelBufferPool pool;
  auto buffer = pool.acquire(1200, 700);
  for (int y = 0; y < 700; ++y) {
    for (int x = 0; x < 1200; ++x) {
      std::uint8_t* p = buffer->mutablePixels() + y * buffer->stride() + x * 4;
      // White content of 1001 × 601. The rest of the buffer is grey 128, so padding copied from
      // outside the content would decode near 128, not near black.
      const std::uint8_t v = (x < 1001 && y < 601) ? 255 : 128;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  CapturedWindowFrame frame;
  frame.presentationTimeMicroseconds = 1;
  frame.size = {1001, 601};
  frame.status = CaptureFrameStatus::complete;
  frame.pixelBuffer = buffer;
  consumer.receive(frame);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].has_value()) << caseName(results[0].error());
  EXPECT_EQ(results[0]->width, 1002);
  EXPECT_EQ(results[0]->height, 602);
  auto decoded = test::decodeAccessUnits(HardwareVideoCodec::h264, results[0]->codecConfiguration,
                                         {{results[0]->lengthPrefixedData, 1, true}});
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->size(), 1u);
  const auto& image = (*decoded)[0];
  ASSERT_EQ(image.width, 1002);
  ASSERT_EQ(image.height, 602);
  // The green byte stands for brightness, because white, grey and black have equal channels.
  auto luma = [&](int x, int y) { return image.bgra[(y * image.width + x) * 4 + 1]; };
  for (int y : {10, 300, 590}) {
    EXPECT_GE(luma(990, y), 200) << "content, row " << y;
    // Column 1001 and row 601 are the padding added to reach 1002 × 602. They must decode dark,
    // not as the grey around the content.
    EXPECT_LE(luma(1001, y), 60) << "right padding, row " << y;
  }
  for (int x : {10, 500, 990}) {
    EXPECT_GE(luma(x, 590), 200) << "content, column " << x;
    EXPECT_LE(luma(x, 601), 60) << "bottom padding, column " << x;
  }
}

}  // namespace
}  // namespace tw::host
