/*
 * Checks validate() against tables of messages, each Case pairing a message with the
 * ValidationError it must produce or nullopt when it must pass, and expect_cases runs one table in
 * order. Cases sit on both sides of each limit, such as 256 windows, 1,024-byte titles, dimensions
 * of 16,384, scroll deltas of ±1,000,000 and modifiers below 64. Several cases break two rules at
 * once to pin which check runs first. In every such case shown, a zero request or session id is
 * reported ahead of the other fault.
 */
#include "core/protocol/validation.h"

#include <gtest/gtest.h>

#include "tests/protocol/test_records.h"
#include "tests/support/media_samples.h"

namespace tw::protocol {
namespace {

// The low half is nonzero, so the session check passes and each case reaches the rule it targets.
constexpr Uint128 kSession{.high = 0, .low = 5};
using V = ValidationError;

struct Case {
  const char* name;
  Message message;
  std::optional<ValidationError> error;  // nullopt: valid
};

// When a case must fail and does not, ASSERT_FALSE returns from this function, skipping the
// remaining cases, rather than read error() from a success.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto result = validate(c.message);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      // The streamed message, and with it result.error(), is evaluated only when the expectation
      // fails, which is exactly when result holds an error.
      EXPECT_TRUE(result.has_value())
          << c.name << " failed with " << static_cast<int>(result.error());
    }
  }
}

// Ids run "0" to "n-1" and so are distinct, and every title is "t", so a list can fail only
// through its count or an entry the test edits.
std::vector<WindowRef> numbered_windows(std::size_t n) {
  std::vector<WindowRef> windows;
  for (std::size_t i = 0; i < n; ++i) windows.push_back({std::to_string(i), "t"});
  return windows;
}

TEST(Validation, EveryKindOfTheSampleSetIsValid) {
  for (const Message& m : test::one_of_each_kind()) {
    EXPECT_TRUE(validate(m).has_value()) << "kind " << m.index();
  }
}

TEST(Validation, Windows) {
  // 257 entries with an empty first title must report TooManyWindows, so the count is checked
  // before the entries.
  auto with_bad_window = numbered_windows(257);
  with_bad_window[0].title = "";
  // The table also fixes these rules. A repeated id in the second entry is reported rather than
  // the empty title in the third. U+0085 and DEL are refused in ids while U+00A0 passes, so the
  // refusal does not apply to every byte at or above 0x80. A 257-byte id is refused. Titles of
  // 1,024 bytes pass and 1,025 fail, as does a tab. WindowSelected refuses an empty title but
  // reports a zero session first.
  std::vector<Case> cases = {
      {"empty list", WindowList{.request_id = 1}, std::nullopt},
      {"zero request id", WindowList{.request_id = 0, .windows = numbered_windows(300)},
       V::ZeroRequestId},
      {"257 windows with a bad one", WindowList{.request_id = 1, .windows = with_bad_window},
       V::TooManyWindows},
      {"256 windows", WindowList{.request_id = 1, .windows = numbered_windows(256)}, std::nullopt},
      {"duplicate before empty title",
       WindowList{.request_id = 1, .windows = {{"a", "x"}, {"a", "y"}, {"b", ""}}},
       V::DuplicateWindowId},
      {"id with U+0085", WindowList{.request_id = 1, .windows = {{"a\xC2\x85", "x"}}},
       V::InvalidWindowId},
      {"id with U+00A0", WindowList{.request_id = 1, .windows = {{"a\xC2\xA0", "x"}}},
       std::nullopt},
      {"id with DEL", WindowList{.request_id = 1, .windows = {{"a\x7F", "x"}}}, V::InvalidWindowId},
      {"id of 257 bytes", WindowList{.request_id = 1, .windows = {{std::string(257, 'a'), "x"}}},
       V::InvalidWindowId},
      {"id of ill-formed UTF-8", WindowList{.request_id = 1, .windows = {{"a\xC3", "x"}}},
       V::InvalidWindowId},
      {"title of 1,024 bytes",
       WindowList{.request_id = 1, .windows = {{"a", std::string(1024, 't')}}}, std::nullopt},
      {"title of 1,025 bytes",
       WindowList{.request_id = 1, .windows = {{"a", std::string(1025, 't')}}},
       V::InvalidWindowTitle},
      {"title with a tab", WindowList{.request_id = 1, .windows = {{"a", "a\tb"}}},
       V::InvalidWindowTitle},
      {"select empty id", SelectWindow{.request_id = 1, .window_id = ""}, V::InvalidWindowId},
      {"select zero request", SelectWindow{.request_id = 0, .window_id = ""}, V::ZeroRequestId},
      {"selected zero session",
       WindowSelected{.request_id = 1, .session_id = {}, .window = {"a", ""}}, V::ZeroSessionId},
      {"selected bad title",
       WindowSelected{.request_id = 1, .session_id = kSession, .window = {"a", ""}},
       V::InvalidWindowTitle},
  };
  expect_cases(cases);
}

// Builds Bytes from a brace list so frame payloads can be written inline.
Bytes nal(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

TEST(Validation, Video) {
  // One byte over kMaxVideoFrameBytes, which must give VideoFrameTooLarge rather than a
  // malformed-frame error.
  Bytes too_large(kMaxVideoFrameBytes + 1, 0x00);
  // Frame data is a run of units, each a 4-byte big-endian length followed by that many bytes, so
  // 00 00 00 01 65 is one 1-byte unit. The following are all malformed: a length of 2 with one
  // byte left, a length of 0, and 3 trailing bytes too short for another prefix. Data that is
  // wholly absent gets its own error. An hvcC record under H264 is refused, so the config must fit
  // the codec.
  std::vector<Case> cases = {
      {"config width 16,384",
       VideoConfig{.session_id = kSession,
                   .width = 16'384,
                   .height = 1,
                   .codec_config = tw::test::valid_avcc()},
       std::nullopt},
      {"config width 16,385",
       VideoConfig{.session_id = kSession,
                   .width = 16'385,
                   .height = 1,
                   .codec_config = tw::test::valid_avcc()},
       V::InvalidDimensions},
      {"config height 0",
       VideoConfig{
           .session_id = kSession, .width = 1, .height = 0, .codec_config = tw::test::valid_avcc()},
       V::InvalidDimensions},
      {"config hvcC under H264",
       VideoConfig{.session_id = kSession,
                   .codec = VideoCodec::H264,
                   .width = 1,
                   .height = 1,
                   .codec_config = tw::test::valid_hvcc()},
       V::InvalidCodecConfig},
      {"config zero session", VideoConfig{.width = 0}, V::ZeroSessionId},
      {"frame 00 00 00 01 65", VideoFrame{.session_id = kSession, .data = nal({0, 0, 0, 1, 0x65})},
       std::nullopt},
      {"frame 00 00 00 02 65", VideoFrame{.session_id = kSession, .data = nal({0, 0, 0, 2, 0x65})},
       V::MalformedVideoFrame},
      {"frame 00 00 00 00", VideoFrame{.session_id = kSession, .data = nal({0, 0, 0, 0})},
       V::MalformedVideoFrame},
      {"frame with 3 stray bytes",
       VideoFrame{.session_id = kSession, .data = nal({0, 0, 0, 1, 0x65, 0, 0, 0})},
       V::MalformedVideoFrame},
      {"frame empty", VideoFrame{.session_id = kSession}, V::EmptyVideoFrame},
      {"frame of 8,388,609 bytes", VideoFrame{.session_id = kSession, .data = too_large},
       V::VideoFrameTooLarge},
      {"resize 0 wide", Resize{.session_id = kSession, .width = 0, .height = 5},
       V::InvalidDimensions},
      {"resize zero session", Resize{.width = 5, .height = 5}, V::ZeroSessionId},
  };
  expect_cases(cases);
}

TEST(Validation, Input) {
  // A pointer event with neither button nor state is a move, and setting only one of the two is
  // refused. Each scroll axis may range over ±1,000,000 inclusive, and INT32_MIN is refused like
  // any value past that. Modifiers 63 pass and 64 fail. A zero usage with modifiers 64 reports
  // ZeroKeyUsage, so the usage is checked before the modifiers.
  std::vector<Case> cases = {
      {"pointer move", PointerInput{.session_id = kSession}, std::nullopt},
      {"pointer button without state",
       PointerInput{.session_id = kSession, .button = PointerButton::Primary},
       V::InconsistentPointerButton},
      {"pointer state without button",
       PointerInput{.session_id = kSession, .button_state = ButtonState::Pressed},
       V::InconsistentPointerButton},
      {"scroll -1,000,000", ScrollInput{.session_id = kSession, .delta_x_milli_points = -1'000'000},
       std::nullopt},
      {"scroll -1,000,001", ScrollInput{.session_id = kSession, .delta_y_milli_points = -1'000'001},
       V::ScrollDeltaOutOfRange},
      {"scroll INT32_MIN",
       ScrollInput{.session_id = kSession,
                   .delta_x_milli_points = std::numeric_limits<std::int32_t>::min()},
       V::ScrollDeltaOutOfRange},
      {"key modifiers 63",
       KeyboardInput{.session_id = kSession, .usb_hid_usage = 4, .modifiers = 63}, std::nullopt},
      {"key modifiers 64",
       KeyboardInput{.session_id = kSession, .usb_hid_usage = 4, .modifiers = 64},
       V::InvalidModifiers},
      {"key usage 0", KeyboardInput{.session_id = kSession, .modifiers = 64}, V::ZeroKeyUsage},
      {"key zero session", KeyboardInput{.usb_hid_usage = 0}, V::ZeroSessionId},
      {"end zero session", EndSession{}, V::ZeroSessionId},
      {"ended zero session", SessionEnded{}, V::ZeroSessionId},
  };
  expect_cases(cases);
}

TEST(Validation, ConnectionAndCapabilities) {
  const VideoCapability hevc{VideoCodec::Hevc, VideoFormat::LengthPrefixed};
  // Hello must carry the client role and Accepted the host role, and the Reserved0 error code
  // passes. An offer fails on version 0, a repeated video capability or no input kinds. A
  // selection fails on version 0, no input kinds, or Scroll listed before Pointer. HostInfo needs
  // both tokens or neither, and it refuses a version starting with a letter and a 65-byte token.
  std::vector<Case> cases = {
      {"hello from a host", ConnectionHello{.role = EndpointRole::Host}, V::UnexpectedHelloRole},
      {"accepted from a client", ConnectionAccepted{.role = EndpointRole::Client},
       V::UnexpectedAcceptedRole},
      {"error code 0", ProtocolErrorMessage{.code = ProtocolErrorCode::Reserved0}, std::nullopt},
      {"offer with version 0",
       CapabilityOffer{.versions = {0}, .video = {hevc}, .input_kinds = {InputKind::Pointer}},
       V::InvalidCapabilityOffer},
      {"offer with a repeated capability",
       CapabilityOffer{.versions = {1}, .video = {hevc, hevc}, .input_kinds = {InputKind::Pointer}},
       V::InvalidCapabilityOffer},
      {"offer without input kinds", CapabilityOffer{.versions = {1}, .video = {hevc}},
       V::InvalidCapabilityOffer},
      {"selected scroll before pointer",
       CapabilitySelected{.version = 1, .input_kinds = {InputKind::Scroll, InputKind::Pointer}},
       V::InvalidCapabilitySelection},
      {"selected pointer before scroll",
       CapabilitySelected{.version = 1, .input_kinds = {InputKind::Pointer, InputKind::Scroll}},
       std::nullopt},
      {"selected version 0", CapabilitySelected{.version = 0, .input_kinds = {InputKind::Pointer}},
       V::InvalidCapabilitySelection},
      {"selected no input kinds", CapabilitySelected{.version = 1}, V::InvalidCapabilitySelection},
      {"host info absent", HostInfo{.request_id = 1}, std::nullopt},
      {"host info 1.2.0 / 42",
       HostInfo{.request_id = 1, .host_version = "1.2.0", .host_build = "42"}, std::nullopt},
      {"host info version with a letter first",
       HostInfo{.request_id = 1, .host_version = "v1.2", .host_build = "42"}, V::InvalidHostInfo},
      {"host info build absent", HostInfo{.request_id = 1, .host_version = "1.2.0"},
       V::InvalidHostInfo},
      {"host info 65-byte token",
       HostInfo{.request_id = 1, .host_version = "1" + std::string(64, '0'), .host_build = "1"},
       V::InvalidHostInfo},
      {"host info zero request", HostInfo{.request_id = 0, .host_version = "x"}, V::ZeroRequestId},
      {"request zero id", WindowListRequest{.request_id = 0}, V::ZeroRequestId},
      {"host info request zero id", HostInfoRequest{.request_id = 0}, V::ZeroRequestId},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace tw::protocol
