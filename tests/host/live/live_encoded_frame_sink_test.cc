/*
 * Tests how the sink turns encoder results into commands on a recording sender. A video_config
 * goes before the first frame and again whenever the size or the codec configuration changes.
 * Frames are numbered densely from 0, and config commands take no number. The first failure phase
 * is latched, the sink closes with one logged error, and everything after that is dropped. A short
 * test of session id claiming follows.
 */
#include "host/kit/live/live_encoded_frame_sink.h"

#include <gtest/gtest.h>

#include "host/kit/live/live_session_id_registry.h"
#include "tests/host/live/live_test_support.h"

namespace tw::host {
namespace {

using testing::RecordingLogger;
using testing::RecordingSender;

// A fixed session id that the sink must copy unchanged into every command it sends.
const std::string kSession = "000000000000000000000000000000a1";

// Builds an HEVC frame whose presentation time is 1000 plus the width, so 1280 gives the "2280"
// expected below. The default configuration {1, 2, 3} encodes to "AQID" and the payload to
// "AAAAASY=".
EncodedVideoFrame frame(std::int32_t width, std::int32_t height, bool key,
                        ByteString configuration = {1, 2, 3}) {
  EncodedVideoFrame result;
  result.codec = HardwareVideoCodec::hevc;
  result.width = width;
  result.height = height;
  result.presentationTimeMicroseconds = 1000 + static_cast<std::uint64_t>(width);
  result.isKeyFrame = key;
  // Only key frames get parameter sets, so a delta frame built here always has none.
  if (key) result.parameterSets = {{0x40}, {0x42}, {0x44}};
  result.codecConfiguration = std::move(configuration);
  result.lengthPrefixedData = {0, 0, 0, 1, 0x26};
  return result;
}

// Members initialise in declaration order, so sender_ and logger_ exist before sink_ is built from
// them.
class LiveEncodedFrameSinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  LiveEncodedFrameSink sink_{sender_, kSession, logger_};

  // Collects the "type" field of every recorded command in send order, which is enough to check
  // where configs fall between frames.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& command : sender_->commands()) out.push_back(command["type"]);
    return out;
  }
};

TEST_F(LiveEncodedFrameSinkTest, FirstFrameIsAnnouncedAndSequencesAreDense) {
  sink_.receive(frame(1280, 720, true));
  sink_.receive(frame(1280, 720, false));
  const auto commands = sender_->commands();
  // One config and two frames: the config goes out only ahead of the first frame.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], (LiveDictionary{{"type", "video_config"},
                                         {"session_id", kSession},
                                         {"codec", "hevc"},
                                         {"width", 1280},
                                         {"height", 720},
                                         {"data_base64", "AQID"}}));
  // Width stays a JSON integer, while sequence and presentation time are sent as strings.
  EXPECT_TRUE(commands[0]["width"].is_number_integer());
  EXPECT_EQ(commands[1], (LiveDictionary{{"type", "video_frame"},
                                         {"session_id", kSession},
                                         {"sequence", "0"},
                                         {"presentation_time_us", "2280"},
                                         {"key_frame", true},
                                         {"data_base64", "AAAAASY="}}));
  // The second frame takes sequence 1 because the config before frame 0 did not use a number.
  EXPECT_EQ(commands[2]["sequence"], "1");
  EXPECT_EQ(commands[2]["key_frame"], false);
  EXPECT_EQ(logger_->lines(),
            (std::vector<testing::LogLine>{{false, "Live-Session: Streamauflösung 1280x720"}}));
  EXPECT_FALSE(sink_.failure().has_value());
}

// Four frames give three configs (first frame, new configuration, new size) and no config for the
// unchanged fourth frame.
TEST_F(LiveEncodedFrameSinkTest, SizeOrConfigurationChangeIsAnnouncedAgain) {
  sink_.receive(frame(640, 480, true));
  sink_.receive(frame(640, 480, true, {9, 9}));  // same size, new configuration
  sink_.receive(frame(800, 600, true, {9, 9}));  // new size, same configuration
  sink_.receive(frame(800, 600, false, {9, 9}));
  EXPECT_EQ(types(),
            (std::vector<std::string>{"video_config", "video_frame", "video_config", "video_frame",
                                      "video_config", "video_frame", "video_frame"}));
  // Four frames numbered 0 to 3, so the last one carries "3" however many configs came between.
  EXPECT_EQ(sender_->commands().back()["sequence"], "3");
}

// Each case closes the sink with encodeTransport, sends nothing for the offending frame
// and logs the case name captureFailed.
TEST_F(LiveEncodedFrameSinkTest, FramesThatCannotBeSentCloseTheSink) {
  // sent is the number of commands expected before the offending frame is refused.
  struct Case {
    const char* name;
    EncodedVideoFrame first;
    std::optional<EncodedVideoFrame> second;
    std::size_t sent;
  };
  EncodedVideoFrame noSets = frame(640, 480, true);
  noSets.parameterSets.clear();
  // 4097 is one past the 4096 that is accepted below. The last case sends config and frame for its
  // first frame, then fails on a delta frame whose height changed.
  const Case cases[] = {
      {"4097 wide", frame(4097, 1, true), std::nullopt, 0},
      {"4097 high", frame(2, 4097, true), std::nullopt, 0},
      {"first frame not a key frame", frame(640, 480, false), std::nullopt, 0},
      {"key frame without parameter sets", noSets, std::nullopt, 0},
      {"size change on a delta frame", frame(640, 480, true), frame(640, 482, false), 2},
  };
  // Each case needs its own sender, logger and sink because a failure closes the sink for good.
  for (const auto& test : cases) {
    auto sender = std::make_shared<RecordingSender>();
    auto logger = std::make_shared<RecordingLogger>();
    LiveEncodedFrameSink sink(sender, kSession, logger);
    sink.receive(test.first);
    if (test.second) sink.receive(*test.second);
    EXPECT_EQ(sender->commands().size(), test.sent) << test.name;
    EXPECT_EQ(sink.failure(), LiveVideoFailurePhase::encodeTransport) << test.name;
    EXPECT_TRUE(sink.isClosed()) << test.name;
    EXPECT_EQ(logger->errors(), std::vector<std::string>{"Live-Session: Videoübergabe "
                                                         "fehlgeschlagen (captureFailed)"})
        << test.name;
  }
  // The largest allowed frame goes out.
  sink_.receive(frame(4096, 4096, true));
  // The fixture's sink was never touched by the loop, so a 4096x4096 key frame still yields one
  // config and one frame.
  EXPECT_EQ(types(), (std::vector<std::string>{"video_config", "video_frame"}));
}

// Only the first encoder error is logged and latched. The second error and the valid frame after
// it are neither sent nor logged.
TEST_F(LiveEncodedFrameSinkTest, AfterClosingEverythingIsDroppedSilently) {
  sink_.receive(std::unexpected(HardwareVideoEncoderError::encodingFailed));
  sink_.receive(std::unexpected(HardwareVideoEncoderError::invalidOutput));
  sink_.receive(frame(640, 480, true));
  EXPECT_TRUE(sender_->commands().empty());
  EXPECT_EQ(logger_->errors(),
            std::vector<std::string>{"Live-Session: Encoder fehlgeschlagen (encodingFailed)"});
  EXPECT_EQ(sink_.failure(), LiveVideoFailurePhase::encodeTransport);
}

// A phase set from outside wins: the later encoder error neither replaces it nor writes a log
// line, and a second fail() is ignored too.
TEST_F(LiveEncodedFrameSinkTest, FirstLatchedPhaseStays) {
  sink_.fail(LiveVideoFailurePhase::capture);
  sink_.receive(std::unexpected(HardwareVideoEncoderError::encodingFailed));
  EXPECT_EQ(sink_.failure(), LiveVideoFailurePhase::capture);
  EXPECT_TRUE(logger_->lines().empty());
  sink_.fail(LiveVideoFailurePhase::encodeTransport);
  EXPECT_EQ(sink_.failure(), LiveVideoFailurePhase::capture);
}

// failingSend picks which send the recording sender refuses, counted from 0. Refusing send 1
// leaves only the config recorded. A JSON writer error is logged without a reason in parentheses.
TEST_F(LiveEncodedFrameSinkTest, SendFailuresLatchWithTheirOwnLogLine) {
  struct Case {
    std::size_t failingSend;
    LiveSessionError error;
    const char* line;
    std::size_t sent;
  };
  const Case cases[] = {
      {0, LiveVideoHostError::transportFailed,
       "Live-Session: Videoübergabe fehlgeschlagen (transportFailed)", 0},
      {1, LiveVideoHostError::transportFailed,
       "Live-Session: Videoübergabe fehlgeschlagen (transportFailed)", 1},
      {0, LiveJSONError::unwritableDocument, "Live-Session: Videoübergabe fehlgeschlagen", 0},
  };
  for (const auto& test : cases) {
    auto sender = std::make_shared<RecordingSender>();
    auto logger = std::make_shared<RecordingLogger>();
    LiveEncodedFrameSink sink(sender, kSession, logger);
    sender->failSend(test.failingSend, test.error);
    sink.receive(frame(640, 480, true));
    // The delta frame after the refused send is dropped, so exactly one error line appears.
    sink.receive(frame(640, 480, false));
    EXPECT_EQ(sender->commands().size(), test.sent);
    EXPECT_EQ(logger->errors(), std::vector<std::string>{test.line});
    EXPECT_EQ(sink.failure(), LiveVideoFailurePhase::encodeTransport);
  }
}

// claim succeeds once per id. Every later claim of the same id returns false, while a different id
// is unaffected.
TEST(LiveSessionIDRegistryTest, EachIdIsClaimedOnce) {
  LiveSessionIDRegistry registry;
  EXPECT_TRUE(registry.claim("a"));
  EXPECT_TRUE(registry.claim("b"));
  EXPECT_FALSE(registry.claim("a"));
  EXPECT_FALSE(registry.claim("a"));
}

}  // namespace
}  // namespace tw::host
