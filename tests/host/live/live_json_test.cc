/*
 * Tests the live JSON helpers. appendBase64 is checked against the standard vectors and the two
 * high alphabet characters. writeVideoFrameCommand must match the dictionary path byte for byte
 * and refuse text that is not UTF-8. readLiveDocument must keep number and null types and refuse
 * input that is not exactly one document.
 */
#include "host/kit/live/live_json.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tw::host {
namespace {

// Copies the characters into bytes so that text vectors can feed appendBase64.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(LiveJSONTest, Base64MatchesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    // out starts with "x" to show that appendBase64 appends instead of replacing.
    std::string out = "x";
    appendBase64(out, bytes(plain));
    EXPECT_EQ(out, "x" + std::string(encoded)) << plain;
  }
  std::string high;
  // 0xFB 0xFF 0xBF splits into the 6-bit groups 62, 63, 62, 63, which are '+' and '/'.
  appendBase64(high, std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF});
  EXPECT_EQ(high, "+/+/");
}

// The direct writer must produce exactly what the dictionary and the JSON writer give,
// for every padding case and for session ids the writer has to escape.
TEST(LiveJSONTest, VideoFrameCommandEqualsTheDictionaryDocument) {
  std::vector<std::uint8_t> payload(1000);
  std::iota(payload.begin(), payload.end(), std::uint8_t{0});
  const std::string sessions[] = {"0123456789abcdef0123456789ABCDEF", "with \"quote\" \\ and \n",
                                  "Grüße\x01"};
  // One buffer is reused for every call and starts with unrelated text, so each write must replace
  // what was there.
  std::string reused = "left over from an earlier frame";
  for (const auto& session : sessions) {
    // Sizes 0 to 4 cover every Base64 padding remainder. Size 1000 also gets UINT64_MAX as its
    // sequence, the widest number.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 1000u}) {
      for (bool key : {false, true}) {
        const LiveVideoFrameCommand frame{
            .sessionID = session,
            .sequence = size == 1000 ? UINT64_MAX : size,
            .presentationTimeMicroseconds = 16'666 * size,
            .keyFrame = key,
            .data = std::span(payload).first(size),
        };
        ASSERT_TRUE(writeVideoFrameCommand(reused, frame).has_value());
        EXPECT_EQ(reused, writeLiveDocument(videoFrameDictionary(frame)).value());
      }
    }
  }
  const LiveVideoFrameCommand small{.sessionID = "ab",
                                    .sequence = 7,
                                    .presentationTimeMicroseconds = 9,
                                    .keyFrame = true,
                                    .data = std::span(payload).first(2)};
  ASSERT_TRUE(writeVideoFrameCommand(reused, small).has_value());
  // Keys come out in alphabetical order, sequence and time are quoted strings, and bytes 0 and 1
  // encode to "AAE=".
  EXPECT_EQ(reused,
            R"({"data_base64":"AAE=","key_frame":true,"presentation_time_us":"9","sequence":"7",)"
            R"("session_id":"ab","type":"video_frame"})");
}

TEST(LiveJSONTest, TextThatIsNotUTF8CannotBeWritten) {
  const std::string broken = "\xC3\x28";
  EXPECT_EQ(writeLiveDocument(LiveDictionary{{"type", broken}}).error(),
            LiveJSONError::unwritableDocument);
  std::string out;
  // The direct writer refuses the bad session id just as the dictionary writer refuses the bad
  // type.
  EXPECT_EQ(writeVideoFrameCommand(out, {.sessionID = broken}).error(),
            LiveJSONError::unwritableDocument);
}

TEST(LiveJSONTest, ReaderKeepsTypesAndRefusesNonDocuments) {
  // The reader keeps 1280 an integer, 2.5 a float and null a null.
  auto event = readLiveDocument(R"({"type":"resize","width":1280,"height":2.5,"b":null})");
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE((*event)["width"].is_number_integer());
  EXPECT_TRUE((*event)["height"].is_number_float());
  EXPECT_TRUE((*event)["b"].is_null());
  // Each of these is refused: empty input, a truncated object, trailing text and an incomplete
  // literal.
  for (std::string_view bad : {"", "{", "{\"a\":1} x", "nul"}) {
    EXPECT_EQ(readLiveDocument(bad).error(), LiveJSONError::unreadableDocument) << bad;
  }
  // A top-level array is readable here. Only the transport refuses non-objects.
  EXPECT_TRUE(readLiveDocument("[1,2]").has_value());
}

}  // namespace
}  // namespace tw::host
