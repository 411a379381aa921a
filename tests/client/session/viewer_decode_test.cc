// The session's decoded pictures: a stream from the real software encoder, served through the
// core's live host, comes out as pictures of the stream's size that show what was encoded. A
// damaged access unit is left out, and so is every picture built on it, until the next key
// frame; the session keeps streaming throughout.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>

#include "client/video/frame_decoder.h"
#include "core/bridge/base64.h"
#include "host/kit/encoder/hardware_video_encoder.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "tests/client/session/viewer_live_fixture.h"
#include "tests/support/x11_test_pattern.h"

namespace tw::client {
namespace {

using namespace std::chrono_literals;
using host::HardwareVideoCodec;
using testing::eventually;
using testing::ViewerSessionLive;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 12;
constexpr int kKeyFrameInterval = 4;

std::uint64_t presentationOf(int index) { return static_cast<std::uint64_t>(index) * 16'667 + 5; }

// The test window's picture: four quadrants and the black bar where frame `index` has it.
test::PatternColour patternAt(int x, int y, int index) {
  const int bar = test::animatedBarX(static_cast<std::uint64_t>(index), kWidth);
  if (x >= bar && x < bar + test::kAnimatedBarWidth) return test::kPatternBar;
  return test::testPatternColour(x, y, kWidth, kHeight);
}

// Whether (x, y) is far enough from every colour edge of frame `index` for coding not to blur it.
bool awayFromEdges(int x, int y, int index) {
  const int m = test::kPatternBorderMargin;
  const int bar = test::animatedBarX(static_cast<std::uint64_t>(index), kWidth);
  const auto near = [m](int value, int edge) { return std::abs(value - edge) < m; };
  return !near(x, kWidth / 2) && !near(y, kHeight / 2) && !near(x, bar) &&
         !near(x, bar + test::kAnimatedBarWidth);
}

struct EncodedStream {
  Bytes codecConfig;
  std::vector<host::EncodedVideoFrame> frames;
};

class FailOnErrorLogger final : public host::HostLogging {
 public:
  void info(std::string_view) override {}
  void error(std::string_view message) override { ADD_FAILURE() << message; }
};

std::optional<EncodedStream> encodeStream(HardwareVideoCodec codec) {
  FailOnErrorLogger logger;
  platform::ffmpeg::FfmpegSessionFactory factory(host::VideoEncoderBackend::software, logger);
  auto encoder = host::HardwareVideoEncoder::create(
      {codec, kWidth, kHeight, 60, 2'000'000, kKeyFrameInterval}, factory);
  if (!encoder) {
    ADD_FAILURE() << host::caseName(encoder.error());
    return std::nullopt;
  }
  EncodedStream stream;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int index = 0; index < kFrames; ++index) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const auto colour = patternAt(x, y, index);
        std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        p[0] = colour.blue, p[1] = colour.green, p[2] = colour.red, p[3] = 0xFF;
      }
    }
    auto frame =
        (*encoder)->encode({bgra.data(), kWidth, kHeight, kWidth * 4}, presentationOf(index));
    if (!frame) {
      ADD_FAILURE() << "frame " << index << ": " << host::caseName(frame.error());
      return std::nullopt;
    }
    stream.codecConfig = frame->codecConfiguration;
    stream.frames.push_back(std::move(*frame));
  }
  return stream;
}

// The NAL units of an access unit as (offset of the length, length).
std::vector<std::pair<std::size_t, std::size_t>> nalUnits(const Bytes& data) {
  std::vector<std::pair<std::size_t, std::size_t>> units;
  for (std::size_t at = 0; at + 4 <= data.size();) {
    const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                               (std::size_t{data[at + 2]} << 8) | data[at + 3];
    units.emplace_back(at, length);
    at += 4 + length;
  }
  return units;
}

enum class Damage { none, truncated, garbage };

// Damages the largest NAL unit (the picture's slice), keeping the layout the host checks: cut
// to half its length, or everything after its first bytes (header and slice start) replaced.
Bytes damaged(Bytes data, Damage damage) {
  const auto units = nalUnits(data);
  const auto largest = *std::max_element(units.begin(), units.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
  const auto [at, length] = largest;
  if (damage == Damage::truncated) {
    const std::size_t kept = length / 2;
    data.erase(data.begin() + static_cast<std::ptrdiff_t>(at + 4 + kept),
               data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(kept >> (24 - 8 * i));
  } else if (damage == Damage::garbage) {
    std::uint32_t noise = 0x2545F491;
    for (std::size_t i = at + 4 + 6; i < at + 4 + length; ++i) {
      noise = noise * 1'664'525 + 1'013'904'223;
      data[i] = static_cast<std::uint8_t>(noise >> 24);
    }
  }
  return data;
}

std::string videoConfigCommand(protocol::Uint128 session, HardwareVideoCodec codec,
                               const Bytes& config) {
  return "{\"type\":\"video_config\",\"session_id\":\"" + bridge::testing::session_hex(session) +
         "\",\"codec\":\"" + (codec == HardwareVideoCodec::h264 ? "h264" : "hevc") +
         "\",\"width\":" + std::to_string(kWidth) + ",\"height\":" + std::to_string(kHeight) +
         ",\"data_base64\":\"" + bridge::encode_base64(config) + "\"}";
}

struct Pictures {
  std::mutex mutex;
  std::optional<VideoConfiguration> configuration;
  std::vector<std::shared_ptr<const DecodedFrame>> decoded;
  std::size_t encoded = 0;
};

struct DamageCase {
  const char* name;
  HardwareVideoCodec codec;
  Damage damage;
  bool damageKeyFrame;  // else the first non-key frame after the first key frame
};

class ViewerDecoding : public ViewerSessionLive,
                       public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ViewerDecoding, ShowsTheStreamAndSkipsFromADamagedUnitToTheNextKeyFrame) {
  const DamageCase& c = GetParam();
  const auto stream = encodeStream(c.codec);
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(stream->frames[0].isKeyFrame);

  // The damaged frame, and the frames that are to be shown: all before it, and all from the
  // next key frame on.
  std::optional<int> damagedIndex;
  if (c.damage != Damage::none) {
    for (int i = 1; i < kFrames && !damagedIndex; ++i) {
      if (stream->frames[i].isKeyFrame == c.damageKeyFrame) damagedIndex = i;
    }
    ASSERT_TRUE(damagedIndex.has_value());
  }
  std::vector<int> shown;
  bool skipping = false;
  for (int i = 0; i < kFrames; ++i) {
    if (damagedIndex && i == *damagedIndex) skipping = true;
    if (skipping && stream->frames[i].isKeyFrame && i != *damagedIndex) skipping = false;
    if (!skipping) shown.push_back(i);
  }
  ASSERT_TRUE(!damagedIndex || shown.back() == kFrames - 1) << "no key frame after the damage";

  const std::uint64_t host =
      start_host({.codec = c.codec == HardwareVideoCodec::h264 ? "h264" : "hevc"});
  Pictures pictures;
  run([&]() -> asio::awaitable<void> {
    auto options = co_await optionsFor(host);
    CO_REQUIRE(options.has_value());
    options->decode = true;
    options->autoSelectTitle = "Pattern";
    testing::Recorded recorded;
    auto callbacks = recorded.callbacks();
    callbacks.onVideoConfiguration = [&](const VideoConfiguration& configuration) {
      std::lock_guard lock(pictures.mutex);
      pictures.configuration = configuration;
    };
    callbacks.onDecodedFrame = [&](std::shared_ptr<const DecodedFrame> picture) {
      std::lock_guard lock(pictures.mutex);
      pictures.decoded.push_back(std::move(picture));
    };
    callbacks.onEncodedFrame = [&](const EncodedFrame&) {
      std::lock_guard lock(pictures.mutex);
      ++pictures.encoded;
    };
    ViewerSession session(std::move(*options), std::move(callbacks));
    session.start();
    const std::vector<protocol::WindowRef> windows{{"w1", "Pattern"}};
    CO_REQUIRE(co_await answerWindowList(host, windows));
    const auto select = co_await next_event(host, 0);
    CO_REQUIRE(select.has_value());
    const auto id = bridge::testing::selected_session(*select);
    CO_REQUIRE(id.has_value());
    CO_REQUIRE(send(host, bridge::testing::window_selected_command(
                              std::stoull(testing::requestIdOf(*select)), *id, windows[0])) ==
               TW_LIVE_OK);
    CO_REQUIRE(co_await eventually([&] { return session.state() == ViewerState::streaming; }));

    bool sent = co_await sendMedia(host, videoConfigCommand(*id, c.codec, stream->codecConfig));
    CO_REQUIRE(sent);
    for (int i = 0; i < kFrames; ++i) {
      const auto& frame = stream->frames[i];
      const Bytes data = damagedIndex && i == *damagedIndex
                             ? damaged(frame.lengthPrefixedData, c.damage)
                             : frame.lengthPrefixedData;
      sent =
          co_await sendMedia(host, bridge::testing::video_frame_command(
                                       *id, static_cast<std::uint64_t>(i) + 1,
                                       frame.presentationTimeMicroseconds, frame.isKeyFrame, data));
      CO_REQUIRE(sent);
    }
    // Each frame is decoded before it is handed on encoded: once all are handed on, every
    // picture there will be is there.
    CO_REQUIRE(co_await eventually([&] {
      std::lock_guard lock(pictures.mutex);
      return pictures.encoded == static_cast<std::size_t>(kFrames);
    }));
    EXPECT_EQ(session.state(), ViewerState::streaming);
    EXPECT_FALSE(recorded.sawState(ViewerState::ended));
    session.stop();
  });

  std::lock_guard lock(pictures.mutex);
  ASSERT_TRUE(pictures.configuration.has_value());
  EXPECT_EQ(pictures.configuration->width, static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(pictures.configuration->height, static_cast<std::uint32_t>(kHeight));
  std::vector<int> decodedIndices;
  for (const auto& picture : pictures.decoded) {
    const auto pts = picture->presentationTimeMicroseconds();
    decodedIndices.push_back(static_cast<int>((pts - 5) / 16'667));
  }
  EXPECT_EQ(decodedIndices, shown);

  for (std::size_t n = 0; n < pictures.decoded.size(); ++n) {
    const DecodedFrame& picture = *pictures.decoded[n];
    const int index = decodedIndices[n];
    ASSERT_EQ(picture.width(), kWidth);
    ASSERT_EQ(picture.height(), kHeight);
    ASSERT_GE(picture.stride(), kWidth * 4);
    // Every second pixel of rows through both halves: its quadrant's colour, or black in the bar.
    int wrong = 0;
    std::string first;
    for (const int y : {kHeight / 4, kHeight / 2 - 10, kHeight / 2 + 10, 3 * kHeight / 4}) {
      for (int x = 0; x < kWidth; x += 2) {
        if (!awayFromEdges(x, y, index)) continue;
        const std::uint8_t* p = picture.pixels() +
                                static_cast<std::ptrdiff_t>(y) * picture.stride() +
                                static_cast<std::ptrdiff_t>(x) * 4;
        const auto want = patternAt(x, y, index);
        constexpr int kTolerance = 40;
        if (std::abs(p[2] - want.red) > kTolerance || std::abs(p[1] - want.green) > kTolerance ||
            std::abs(p[0] - want.blue) > kTolerance) {
          if (wrong++ == 0) {
            first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                    std::to_string(p[2]) + "/" + std::to_string(p[1]) + "/" + std::to_string(p[0]);
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << index << ": " << first;
  }
}

// libavcodec's HEVC decoder hands out a picture whose slice was cut short without any sign of
// the damage, so the viewer cannot tell it from an intact one: that case is not among these.
INSTANTIATE_TEST_SUITE_P(
    Streams, ViewerDecoding,
    ::testing::Values(
        DamageCase{"h264Intact", HardwareVideoCodec::h264, Damage::none, false},
        DamageCase{"h264TruncatedFrame", HardwareVideoCodec::h264, Damage::truncated, false},
        DamageCase{"h264GarbageInFrame", HardwareVideoCodec::h264, Damage::garbage, false},
        DamageCase{"h264TruncatedKeyFrame", HardwareVideoCodec::h264, Damage::truncated, true},
        DamageCase{"hevcIntact", HardwareVideoCodec::hevc, Damage::none, false},
        DamageCase{"hevcGarbageInFrame", HardwareVideoCodec::hevc, Damage::garbage, false}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// --- Pictures larger than announced, and a crafted parameter set ---

// The RBSP of a NAL unit's payload (emulation prevention bytes removed), and back.
Bytes unescapeRbsp(std::span<const std::uint8_t> payload) {
  Bytes out;
  int zeros = 0;
  for (const std::uint8_t byte : payload) {
    if (zeros == 2 && byte == 3) {  // 00 00 03 -> 00 00
      zeros = 0;
      continue;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}
Bytes escapeRbsp(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (const std::uint8_t byte : rbsp) {
    if (zeros == 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

struct BitReader {
  const Bytes& bytes;
  std::size_t at = 0;
  unsigned bit() {
    const unsigned value = (bytes[at / 8] >> (7 - at % 8)) & 1;
    ++at;
    return value;
  }
  unsigned u(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  unsigned ue() {
    int zeros = 0;
    while (bit() == 0) ++zeros;
    return ((1u << zeros) - 1) + u(zeros);
  }
};

struct BitWriter {
  Bytes bytes;
  std::size_t at = 0;
  void bit(unsigned value) {
    if (at % 8 == 0) bytes.push_back(0);
    if (value) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (at % 8));
    ++at;
  }
  void u(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void ue(unsigned value) {
    const unsigned coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    u(0, length);
    u(coded, length + 1);
  }
};

// An H.264 SPS NAL unit (header byte first) with its picture size replaced by `widthMbs` x
// `heightMbs` macroblocks; every other field is kept. Covers the SPS the encoder writes
// (no scaling matrices, picture order count type 0 or 2).
Bytes resizedSps(std::span<const std::uint8_t> nal, unsigned widthMbs, unsigned heightMbs) {
  const Bytes rbsp = unescapeRbsp(nal.subspan(1));
  BitReader in{rbsp};
  BitWriter out;
  const auto copy = [&](int count) { out.u(in.u(count), count); };
  const auto copyUe = [&] { out.ue(in.ue()); };
  const unsigned profile = in.u(8);
  out.u(profile, 8);
  copy(16);  // constraint flags, level
  copyUe();  // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128) {
    const unsigned chroma = in.ue();
    out.ue(chroma);
    if (chroma == 3) copy(1);
    copyUe();  // bit depths
    copyUe();
    copy(1);  // qpprime_y_zero_transform_bypass_flag
    const unsigned scaling = in.u(1);
    EXPECT_EQ(scaling, 0u) << "scaling matrices are not covered";
    out.u(scaling, 1);
  }
  copyUe();  // log2_max_frame_num_minus4
  const unsigned pocType = in.ue();
  out.ue(pocType);
  EXPECT_NE(pocType, 1u) << "picture order count type 1 is not covered";
  if (pocType == 0) copyUe();
  copyUe();  // max_num_ref_frames
  copy(1);   // gaps_in_frame_num_value_allowed_flag
  (void)in.ue();
  (void)in.ue();
  out.ue(widthMbs - 1);
  out.ue(heightMbs - 1);
  // The rest up to the stop bit unchanged, then a new stop bit and alignment.
  std::size_t stop = rbsp.size() * 8;
  while (stop > in.at) {
    --stop;
    if ((rbsp[stop / 8] >> (7 - stop % 8)) & 1) break;
  }
  while (in.at < stop) out.bit(in.bit());
  out.bit(1);
  while (out.at % 8 != 0) out.bit(0);
  Bytes result{nal[0]};
  const Bytes escaped = escapeRbsp(out.bytes);
  result.insert(result.end(), escaped.begin(), escaped.end());
  return result;
}

// The avcC record and the key frame's access unit with every SPS resized.
void resizeParameterSets(Bytes& avcc, Bytes& accessUnit, unsigned widthMbs, unsigned heightMbs) {
  // avcC: 5 fixed bytes, the SPS count (low 5 bits), then each SPS behind a 16-bit length.
  ASSERT_GE(avcc.size(), 8u);
  ASSERT_EQ(avcc[5] & 0x1F, 1);
  const std::size_t length = (std::size_t{avcc[6]} << 8) | avcc[7];
  const Bytes sps = resizedSps({avcc.data() + 8, length}, widthMbs, heightMbs);
  Bytes rebuilt(avcc.begin(), avcc.begin() + 6);
  rebuilt.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  rebuilt.push_back(static_cast<std::uint8_t>(sps.size() & 0xFF));
  rebuilt.insert(rebuilt.end(), sps.begin(), sps.end());
  rebuilt.insert(rebuilt.end(), avcc.begin() + 8 + static_cast<std::ptrdiff_t>(length), avcc.end());
  avcc = rebuilt;
  Bytes unit;
  for (const auto& [at, size] : nalUnits(accessUnit)) {
    Bytes nal(accessUnit.begin() + static_cast<std::ptrdiff_t>(at + 4),
              accessUnit.begin() + static_cast<std::ptrdiff_t>(at + 4 + size));
    if ((nal[0] & 0x1F) == 7) nal = resizedSps(nal, widthMbs, heightMbs);
    for (int i = 0; i < 4; ++i)
      unit.push_back(static_cast<std::uint8_t>(nal.size() >> (24 - 8 * i)));
    unit.insert(unit.end(), nal.begin(), nal.end());
  }
  accessUnit = unit;
}

std::int64_t peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A host's pictures are held to what it announced, and to the viewer's own bound: a picture
// larger than the VideoConfig size is refused as a damaged unit (the decoder then waits for
// the next key frame), and a crafted SPS announcing 12,000 x 12,000 is refused before libavcodec
// allocates a picture of that size.
TEST(FrameDecoderBounds, RefusesPicturesBeyondTheAnnouncedSizeAndTheViewersBound) {
  const auto stream = encodeStream(HardwareVideoCodec::h264);
  ASSERT_TRUE(stream.has_value());
  const Bytes& keyFrame = stream->frames[0].lengthPrefixedData;
  const auto decodeKeyFrame = [&](const Bytes& config, const Bytes& unit,
                                  std::optional<AnnouncedPictureSize> announced) {
    auto decoder = FrameDecoder::create(ViewerCodec::h264, config, announced);
    EXPECT_TRUE(decoder.has_value());
    std::optional<std::size_t> pictures;
    if (!decoder) return pictures;
    auto decoded = (*decoder)->decode(unit, 5);
    if (decoded) pictures = decoded->size();
    return pictures;
  };

  EXPECT_EQ(decodeKeyFrame(stream->codecConfig, keyFrame, AnnouncedPictureSize{320, 240}),
            std::optional<std::size_t>(1));
  EXPECT_EQ(decodeKeyFrame(stream->codecConfig, keyFrame, std::nullopt),
            std::optional<std::size_t>(1));
  EXPECT_EQ(decodeKeyFrame(stream->codecConfig, keyFrame, AnnouncedPictureSize{320, 239}),
            std::nullopt)
      << "a picture taller than announced";
  EXPECT_EQ(decodeKeyFrame(stream->codecConfig, keyFrame, AnnouncedPictureSize{160, 240}),
            std::nullopt)
      << "a picture wider than announced";

  Bytes config = stream->codecConfig;
  Bytes unit = keyFrame;
  resizeParameterSets(config, unit, 750, 750);
  const std::int64_t before = peakResidentKilobytes();
  EXPECT_EQ(decodeKeyFrame(config, unit, AnnouncedPictureSize{320, 240}), std::nullopt);
  // 12,000 x 12,000 would be over 200 MiB in YUV alone.
  EXPECT_LT(peakResidentKilobytes() - before, 64 * 1024) << "the crafted picture was allocated";
}

}  // namespace
}  // namespace tw::client
