/*
 * Tests decode_command, which turns one JSON command document into a protocol message plus the
 * queue it goes on (control or media), or into a CommandRejection. Documents are built as plain
 * strings. video_frame splices extra text in before the closing brace, so one template yields the
 * valid frame and its unknown-member and duplicate-member variants. The rejection table separates
 * three outcomes: Malformed, where the shape, a member type or an encoding breaks the reader's
 * rules; Invalid, where the document reads cleanly but the resulting message fails validation; and
 * UnknownType, where the type string is well formed but not recognised.
 */
#include "core/bridge/command.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/bridge/base64.h"
#include "tests/bridge/test_config.h"
#include "tests/support/media_samples.h"

namespace tw::bridge {
namespace {

using testing::bytes;

// 32 hex digits whose 128-bit value is {0, 1}. The expected messages carry it in that form, with
// the high 64 bits first.
const std::string kSession = "00000000000000000000000000000001";
// The frame test expects the decoded data to equal exactly these five bytes.
const std::string kFrameData = encode_base64(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65});
// The codec configuration payload; the config case compares the decoded codec_config with
// decode_base64(kAvcC).
const std::string kAvcC = encode_base64(tw::test::valid_avcc());

// sequence and presentation_time_us are JSON strings, and the leading "+" in "+100" is accepted
// and read as 100. extra goes after data_base64 and before the closing brace, so it must begin
// with a comma.
std::string video_frame(std::string session = kSession, std::string extra = "") {
  return R"({"type":"video_frame","session_id":")" + session +
         R"(","sequence":"1","presentation_time_us":"+100","key_frame":true,"data_base64":")" +
         kFrameData + "\"" + extra + "}";
}

// Wraps the text as bytes so each case reads as a single call on a std::string.
std::expected<Command, CommandRejection> decode(const std::string& doc) {
  return decode_command(bytes(doc));
}

// Member order is free: this document puts windows before type. request_id "+7" decodes to 7, and
// the windows keep their document order.
TEST(Command, EachTypeBecomesItsMessageOnItsQueue) {
  auto list = decode(
      R"({"windows":[{"id":"w1","title":"Editor"},{"title":"Shell","id":"w2"}],"type":"window_list","request_id":"+7"})");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->queue, CommandQueueKind::Control);
  EXPECT_EQ(list->message,
            protocol::Message(protocol::WindowList{7, {{"w1", "Editor"}, {"w2", "Shell"}}}));

  // The session text kSession becomes the value {0, 1} in the message.
  auto selected = decode(R"({"type":"window_selected","request_id":"9","session_id":")" + kSession +
                         R"(","window":{"id":"w1","title":"Editor"}})");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->message,
            protocol::Message(protocol::WindowSelected{9, {0, 1}, {"w1", "Editor"}}));

  auto ended = decode(R"({"type":"session_ended","session_id":")" + kSession + "\"}");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->message, protocol::Message(protocol::SessionEnded{{0, 1}}));

  // Unlike ids, width and height are JSON numbers. Video config goes on the media queue, as frames
  // do.
  auto config =
      decode(R"({"type":"video_config","session_id":")" + kSession +
             R"(","codec":"h264","width":1280,"height":720,"data_base64":")" + kAvcC + "\"}");
  // On failure, the rejection is printed as its integer value to identify the branch.
  ASSERT_TRUE(config) << static_cast<int>(config.error());
  EXPECT_EQ(config->queue, CommandQueueKind::Media);
  const auto& vc = std::get<protocol::VideoConfig>(config->message);
  EXPECT_EQ(vc.width, 1280u);
  EXPECT_EQ(vc.height, 720u);
  EXPECT_EQ(vc.codec_config, decode_base64(kAvcC));

  auto frame = decode(video_frame());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->queue, CommandQueueKind::Media);
  EXPECT_EQ(frame->message,
            protocol::Message(protocol::VideoFrame{{0, 1}, 1, 100, true, {0, 0, 0, 1, 0x65}}));

  // Only these three codes decode as commands; capability_mismatch is refused in the table below
  // as event-only.
  const std::vector<std::pair<std::string, protocol::ProtocolErrorCode>> errors{
      {"window_unavailable", protocol::ProtocolErrorCode::WindowUnavailable},
      {"permission_required", protocol::ProtocolErrorCode::PermissionRequired},
      {"internal", protocol::ProtocolErrorCode::Internal},
  };
  // Each code must give a control-queue error message carrying the mapped ProtocolErrorCode.
  for (const auto& [code, expected] : errors) {
    auto error = decode(R"({"code":")" + code + R"(","type":"error"})");
    ASSERT_TRUE(error) << code;
    EXPECT_EQ(error->queue, CommandQueueKind::Control);
    EXPECT_EQ(error->message, protocol::Message(protocol::ProtocolErrorMessage{expected}));
  }
}

// Hex digits are case-insensitive: the trailing ABCD lands in the low 64 bits as 0xABCD.
TEST(Command, UppercaseSessionIdIsReadAsTheSameValue) {
  auto frame = decode(video_frame("0000000000000000000000000000ABCD"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(std::get<protocol::VideoFrame>(frame->message).session_id,
            (protocol::Uint128{0, 0xABCD}));
}

// Each case names the one rule its document breaks and the rejection that rule gives.
TEST(Command, RejectsDocumentsThatBreakTheRules) {
  struct Case {
    const char* why;
    std::string doc;
    CommandRejection expected;
  };
  // A session must be exactly 32 hex digits. Any unknown or repeated member is Malformed,
  // including a second type. A missing or non-string type is Malformed, but an unrecognised type
  // string is UnknownType. Dimensions must be plain non-negative integers within u32, so a
  // fraction, an exponent, a minus sign or 4294967296 are all Malformed. Values the reader accepts
  // but validation refuses are Invalid: request id 0, an all-zero session, -0 read as 0, width
  // 4294967295, duplicate window ids, and base64 that decodes but whose NAL layout fails.
  const std::vector<Case> cases{
      {"request id as a number", R"({"type":"window_list","request_id":7,"windows":[]})",
       CommandRejection::Malformed},
      {"zero request id fails validation",
       R"({"type":"window_list","request_id":"0","windows":[]})", CommandRejection::Invalid},
      {"windows null", R"({"type":"window_list","request_id":"1","windows":null})",
       CommandRejection::Malformed},
      {"windows missing", R"({"type":"window_list","request_id":"1"})",
       CommandRejection::Malformed},
      {"window with extra member",
       R"({"type":"window_list","request_id":"1","windows":[{"id":"a","title":"b","x":1}]})",
       CommandRejection::Malformed},
      {"duplicate window id fails validation",
       R"({"type":"window_list","request_id":"1","windows":[{"id":"a","title":"b"},{"id":"a","title":"c"}]})",
       CommandRejection::Invalid},
      {"31-digit session", video_frame(std::string(31, '1')), CommandRejection::Malformed},
      {"33-digit session", video_frame(std::string(33, '1')), CommandRejection::Malformed},
      {"zero session fails validation", video_frame(std::string(32, '0')),
       CommandRejection::Invalid},
      {"unknown member", video_frame(kSession, R"(,"port":1)"), CommandRejection::Malformed},
      {"duplicate member", video_frame(kSession, R"(,"sequence":"2")"),
       CommandRejection::Malformed},
      {"duplicate type", video_frame(kSession, R"(,"type":"video_frame")"),
       CommandRejection::Malformed},
      {"extra codec on window_selected",
       R"({"type":"window_selected","request_id":"9","session_id":")" + kSession +
           R"(","window":{"id":"w1","title":"E"},"codec":"h264"})",
       CommandRejection::Malformed},
      {"event-only error code", R"({"type":"error","code":"capability_mismatch"})",
       CommandRejection::Malformed},
      {"unknown type", R"({"type":"hello"})", CommandRejection::UnknownType},
      {"type missing", R"({"code":"internal"})", CommandRejection::Malformed},
      {"type not a string", R"({"type":1})", CommandRejection::Malformed},
      {"not an object", R"(["error"])", CommandRejection::Malformed},
      {"two values", R"({"type":"error","code":"internal"} {})", CommandRejection::Malformed},
      {"trailing garbage", R"({"type":"error","code":"internal"}x)", CommandRejection::Malformed},
      {"empty document", "", CommandRejection::Malformed},
      {"width with fraction",
       R"({"type":"video_config","session_id":")" + kSession +
           R"(","codec":"h264","width":1280.0,"height":720,"data_base64":")" + kAvcC + "\"}",
       CommandRejection::Malformed},
      {"width with exponent",
       R"({"type":"video_config","session_id":")" + kSession +
           R"(","codec":"h264","width":1e3,"height":720,"data_base64":")" + kAvcC + "\"}",
       CommandRejection::Malformed},
      {"negative height",
       R"({"type":"video_config","session_id":")" + kSession +
           R"(","codec":"h264","width":1280,"height":-1,"data_base64":")" + kAvcC + "\"}",
       CommandRejection::Malformed},
      // The reader sees -0 as 0, which no dimension allows.
      {"negative zero width",
       R"({"type":"video_config","session_id":")" + kSession +
           R"(","codec":"h264","width":-0,"height":720,"data_base64":")" + kAvcC + "\"}",
       CommandRejection::Invalid},
      {"width above u32",
       R"({"type":"video_config","session_id":")" + kSession +
           R"(","codec":"h264","width":4294967296,"height":720,"data_base64":")" + kAvcC + "\"}",
       CommandRejection::Malformed},
      {"width in range but invalid dimension",
       R"({"type":"video_config","session_id":")" + kSession +
           R"(","codec":"h264","width":4294967295,"height":720,"data_base64":")" + kAvcC + "\"}",
       CommandRejection::Invalid},
      {"uppercase codec",
       R"({"type":"video_config","session_id":")" + kSession +
           R"(","codec":"H264","width":1280,"height":720,"data_base64":")" + kAvcC + "\"}",
       CommandRejection::Malformed},
      {"unpadded base64",
       R"({"type":"video_frame","session_id":")" + kSession +
           R"(","sequence":"1","presentation_time_us":"1","key_frame":true,"data_base64":"AAAAAWU"})",
       CommandRejection::Malformed},
      {"key_frame as string",
       R"({"type":"video_frame","session_id":")" + kSession +
           R"(","sequence":"1","presentation_time_us":"1","key_frame":"true","data_base64":")" +
           kFrameData + "\"}",
       CommandRejection::Malformed},
      {"malformed NAL layout fails validation",
       R"({"type":"video_frame","session_id":")" + kSession +
           R"(","sequence":"1","presentation_time_us":"1","key_frame":true,"data_base64":"AAAAAmU="})",
       CommandRejection::Invalid},
      {"invalid UTF-8 in a title",
       "{\"type\":\"window_list\",\"request_id\":\"1\",\"windows\":[{\"id\":\"a\",\"title\":"
       "\"\xC3\"}]}",
       CommandRejection::Malformed},
  };
  // Every document must be refused; `why` labels whichever case succeeds or gives the wrong
  // rejection.
  for (const auto& c : cases) {
    auto result = decode(c.doc);
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error(), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace tw::bridge
