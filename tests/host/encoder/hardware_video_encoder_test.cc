/*
 * Checks HardwareVideoEncoder against a scripted fake compressor: configuration ranges, codec and
 * backend text forms, the three output forms of an encoded picture, timestamp ordering, refused
 * images, and how compressor, output and factory failures end or leave the encoder. Each test
 * shares a FakeScript with a FakeFactory. The script both steers what the fake compressor returns
 * and records what it was asked: opened sessions, encode calls and the finish count. create
 * validates the configuration before any compressor is opened, and encode checks the picture and
 * its time before passing it on. A compressor or output failure closes the session, after which
 * encode reports finished and finish still succeeds.
 */
#include "host/kit/encoder/hardware_video_encoder.h"

#include <gtest/gtest.h>

#include "core/protocol/validation.h"
#include "tests/host/encoder/fake_encoding_session.h"

namespace tw::host {
namespace {

using testing::FakeFactory;
using testing::FakeScript;
using Bytes = std::vector<std::uint8_t>;
using E = HardwareVideoEncoderError;

// Default configuration for most tests: a 64x48 h264 stream. The range table below shows the
// remaining fields are frame rate 60, bit rate 6,000,000 and key interval 60.
HardwareVideoEncoder::Configuration config(std::int32_t width = 64, std::int32_t height = 48) {
  return {HardwareVideoCodec::h264, width, height, 60, 6'000'000, 60};
}

// One row of the range table: a trace label, the configuration, and whether both validate and
// create must accept it.
struct RangeCase {
  const char* name;
  HardwareVideoEncoder::Configuration configuration;
  bool valid;
};

TEST(HardwareVideoEncoderConfiguration, RangesAreChecked) {
  const auto h264 = HardwareVideoCodec::h264;
  // Limits traced from the rows. Width and height must be positive, even and at most 8192: 3 and
  // 8194 fail, while 2 and 8192 pass, and 1920x1081 fails on its odd height. Frame rate runs from
  // 1 to 120, bit rate from 1 to 1,000,000,000, and key interval from 1 to 3600. A raw codec value
  // of 2 is refused.
  const RangeCase cases[] = {
      {"1920x1081", {h264, 1920, 1081, 60, 6'000'000, 60}, false},
      {"0x1080", {h264, 0, 1080, 60, 6'000'000, 60}, false},
      {"121 fps", {h264, 1920, 1080, 121, 6'000'000, 60}, false},
      {"0 fps", {h264, 1920, 1080, 0, 6'000'000, 60}, false},
      {"8192x8192 at 120", {h264, 8192, 8192, 120, 6'000'000, 60}, true},
      {"8194 wide", {h264, 8194, 1080, 60, 6'000'000, 60}, false},
      {"odd 3 wide", {h264, 3, 2, 60, 6'000'000, 60}, false},
      {"2x2", {h264, 2, 2, 1, 1, 1}, true},
      {"negative height", {h264, 2, -2, 60, 6'000'000, 60}, false},
      {"bit rate 0", {h264, 64, 64, 60, 0, 60}, false},
      {"bit rate 1e9", {h264, 64, 64, 60, 1'000'000'000, 60}, true},
      {"bit rate above 1e9", {h264, 64, 64, 60, 1'000'000'001, 60}, false},
      {"key interval 0", {h264, 64, 64, 60, 6'000'000, 0}, false},
      {"key interval 3600", {HardwareVideoCodec::hevc, 64, 64, 60, 6'000'000, 3600}, true},
      {"key interval 3601", {h264, 64, 64, 60, 6'000'000, 3601}, false},
      {"unknown codec", {static_cast<HardwareVideoCodec>(2), 64, 64, 60, 6'000'000, 60}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // validate and create must agree, so a configuration that validate refuses is also refused by
    // create.
    EXPECT_EQ(c.configuration.validate().has_value(), c.valid);
    // A fresh script for each row, so opened reflects only this row's create call.
    auto script = std::make_shared<FakeScript>();
    FakeFactory factory(script);
    auto encoder = HardwareVideoEncoder::create(c.configuration, factory);
    if (c.valid) {
      EXPECT_TRUE(encoder.has_value());
    } else {
      ASSERT_FALSE(encoder.has_value());
      EXPECT_EQ(encoder.error(), E::invalidConfiguration);
      // The configuration is refused before the factory is asked, so the script records no opened
      // compressor.
      EXPECT_TRUE(script->opened.empty()) << "no compressor for a refused configuration";
    }
  }
}

TEST(HardwareVideoCodecText, FormsRoundTripAndOthersAreRefused) {
  // Every codec in kAllHardwareVideoCodecs must parse back from its own text form. Parsing is
  // case-sensitive, so "H264" and "VAAPI" are refused, and "avc" is not accepted as an alias.
  for (auto codec : kAllHardwareVideoCodecs) EXPECT_EQ(hardwareVideoCodec(textForm(codec)), codec);
  EXPECT_EQ(textForm(HardwareVideoCodec::h264), "h264");
  EXPECT_EQ(textForm(HardwareVideoCodec::hevc), "hevc");
  EXPECT_EQ(hardwareVideoCodec("H264"), std::nullopt);
  EXPECT_EQ(hardwareVideoCodec("avc"), std::nullopt);
  EXPECT_EQ(videoEncoderBackend("auto"), VideoEncoderBackend::automatic);
  EXPECT_EQ(videoEncoderBackend("software"), VideoEncoderBackend::software);
  EXPECT_EQ(videoEncoderBackend("vaapi"), VideoEncoderBackend::vaapi);
  EXPECT_EQ(videoEncoderBackend("VAAPI"), std::nullopt);
  // caseName returns the enumerator's own spelling, and finished is pinned at value 7 so the
  // numeric error values cannot shift.
  EXPECT_EQ(caseName(E::nonMonotonicTimestamp), "nonMonotonicTimestamp");
  EXPECT_EQ(static_cast<int>(E::finished), 7);
}

// Fixture whose make() encoders all record into the one shared script. image() rebuilds the pixels
// member, so the view it returns stays valid only until the next image() call.
class EncoderTest : public ::testing::Test {
 protected:
  std::unique_ptr<HardwareVideoEncoder> make(HardwareVideoEncoder::Configuration c = config()) {
    auto encoder = HardwareVideoEncoder::create(c, factory);
    EXPECT_TRUE(encoder.has_value());
    return encoder ? std::move(*encoder) : nullptr;
  }
  BgraImageView image(std::int32_t width = 64, std::int32_t height = 48) {
    pixels = BgraImage(width, height);
    return pixels.view();
  }

  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  FakeFactory factory{script};
  BgraImage pixels;
};

// Joins byte vectors in order, used to build expected bitstreams from start codes and the fake NAL
// units.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The caller never asks for a key frame, yet the first encode must force one on the compressor.
// The result carries Annex B bytes, length-prefixed bytes, the parameter sets and an avcC record.
TEST_F(EncoderTest, FirstFrameIsAForcedKeyFrameInThreeForms) {
  auto encoder = make();
  auto first = encoder->encode(image(), 1000);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(script->encodes.at(0).forceKeyFrame);
  EXPECT_TRUE(first->isKeyFrame);
  const Bytes startCode = {0, 0, 0, 1};
  // Parameter sets first, then the picture; the delimiter and SEI are gone.
  EXPECT_EQ(first->annexBData, concat({startCode, testing::kFakeSps, startCode, testing::kFakePps,
                                       startCode, testing::kFakeIdrSlice}));
  // The length-prefixed form holds only the picture slice, preceded by a four-byte length field.
  EXPECT_EQ(first->lengthPrefixedData, concat({{0, 0, 0, 4}, testing::kFakeIdrSlice}));
  EXPECT_EQ(first->parameterSets, (std::vector<Bytes>{testing::kFakeSps, testing::kFakePps}));
  // The avcC record is checked byte for byte and also against the protocol's own validator, so
  // encoder and protocol must accept the same layout.
  const Bytes avcC = concat(
      {{1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 5}, testing::kFakeSps, {1, 0, 4}, testing::kFakePps});
  EXPECT_EQ(first->codecConfiguration, avcC);
  EXPECT_TRUE(protocol::validate_codec_config(protocol::VideoCodec::H264, avcC));
  EXPECT_EQ(first->width, 64);
  EXPECT_EQ(first->height, 48);
  EXPECT_EQ(first->presentationTimeMicroseconds, 1000u);

  // Later frames are not forced, carry only the slice in Annex B, and still report the codec
  // configuration taken from the first key frame.
  auto second = encoder->encode(image(), 2000);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(script->encodes.at(1).forceKeyFrame);
  EXPECT_FALSE(second->isKeyFrame);
  EXPECT_EQ(second->annexBData, concat({startCode, testing::kFakeSlice}));
  EXPECT_EQ(second->codecConfiguration, avcC);
}

// Timestamps must rise strictly past the last accepted one, and times of 2^63 or more are invalid
// frames rather than ordering errors. Neither refusal reaches the compressor or closes the
// session.
TEST_F(EncoderTest, TimestampsMustIncreaseAndAFailureThereKeepsTheEncoder) {
  auto encoder = make();
  ASSERT_TRUE(encoder->encode(image(), 5000).has_value());
  struct Case {
    std::uint64_t time;
    std::optional<E> error;
  };
  // Trace after 5000: 5000 and 4999 are ordering errors, and 2^63 is an invalid frame. 5001
  // succeeds and becomes the new last time, so a second 5001 fails. 2^63 - 1 is still accepted.
  const Case cases[] = {
      {5000, E::nonMonotonicTimestamp},          {4999, E::nonMonotonicTimestamp},
      {std::uint64_t{1} << 63, E::invalidFrame}, {5001, std::nullopt},
      {5001, E::nonMonotonicTimestamp},          {(std::uint64_t{1} << 63) - 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    auto result = encoder->encode(image(), c.time);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
  // Three compressor calls in all: 5000, 5001 and 2^63 - 1.
  EXPECT_EQ(script->encodes.size(), 3u) << "refused pictures never reach the compressor";
  EXPECT_EQ(script->finishes, 0);
}

// A wrong size, a null pointer, or a row stride under width x 4 bytes (255 is less than 64 x 4 =
// 256) each make an invalid frame.
TEST_F(EncoderTest, ImagesThatDoNotFitAreInvalidFrames) {
  auto encoder = make();
  const BgraImage wrongSize(66, 48);
  BgraImage right(64, 48);
  const BgraImageView cases[] = {
      wrongSize.view(),
      {nullptr, 64, 48, 256},
      {right.data(), 64, 48, 255},  // rows shorter than width × 4
  };
  for (const auto& view : cases) {
    auto result = encoder->encode(view, 10);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), E::invalidFrame);
  }
  // Refused pictures leave no trace: the first accepted picture still gets the forced key frame,
  // and reusing time 10 passes because no time was ever recorded.
  auto after = encoder->encode(right.view(), 10);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->isKeyFrame) << "the first picture that got through is still the first";
}

// Any failure inside encode closes the session once and leaves the encoder finished. The cases are
// a compressor error, output holding only SEI, and a header with an SPS but no PPS.
TEST_F(EncoderTest, CompressorAndOutputFailuresFinishTheEncoder) {
  struct Case {
    const char* name;
    std::function<void(FakeScript&)> arrange;
    E error;
  };
  const Case cases[] = {
      {"compressor fails", [](FakeScript& s) { s.encodeFailure = E::encodingFailed; },
       E::encodingFailed},
      {"only SEI comes out",
       [](FakeScript& s) { s.packetOverride = Bytes{0, 0, 1, 0x06, 0x05, 0x80}; },
       E::invalidOutput},
      {"header without PPS",
       [](FakeScript& s) {
         s.header = concat({{0, 0, 0, 1}, testing::kFakeSps});
       },
       E::invalidOutput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script per case, so finishes counts only this encoder's session.
    auto script = std::make_shared<FakeScript>();
    c.arrange(*script);
    FakeFactory factory(script);
    auto encoder = HardwareVideoEncoder::create(config(), factory);
    ASSERT_TRUE(encoder.has_value());
    auto failed = (*encoder)->encode(image(), 1);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(script->finishes, 1) << "the compressor is closed before the failure is reported";
    auto next = (*encoder)->encode(image(), 2);
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), E::finished);
    // After a failure has closed the session, finish still reports success.
    EXPECT_TRUE((*encoder)->finish().has_value());
  }
}

// finish closes the session exactly once. Repeating it is a successful no-op, and any later encode
// fails with finished.
TEST_F(EncoderTest, FinishOnceThenNothingAndEncodesFail) {
  auto encoder = make();
  EXPECT_TRUE(encoder->finish().has_value());
  EXPECT_TRUE(encoder->finish().has_value());
  EXPECT_EQ(script->finishes, 1);
  auto result = encoder->encode(image(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), E::finished);

  // With finishFails set, the first finish reports encodingFailed yet still drops the session, so
  // the second finish succeeds.
  script->finishFails = true;
  auto failing = make();
  auto finished = failing->finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), E::encodingFailed);
  EXPECT_TRUE(failing->finish().has_value()) << "the session is gone after the first finish";
}

// The configuration is valid here, so errors from opening the compressor come back from create
// unchanged instead of as invalidConfiguration.
TEST_F(EncoderTest, FactoryFailuresPassThrough) {
  for (E error : {E::hardwareUnavailable, E::configurationFailed}) {
    script->openFailure = error;
    auto encoder = HardwareVideoEncoder::create(config(), factory);
    ASSERT_FALSE(encoder.has_value());
    EXPECT_EQ(encoder.error(), error);
  }
}

}  // namespace
}  // namespace tw::host
