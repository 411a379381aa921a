// One valid message of every kind.
#pragma once

#include <vector>

#include "core/protocol/message.h"
#include "tests/support/media_samples.h"

namespace tw::protocol::test {

// One valid message of each of the 19 kinds, in kind order.
inline std::vector<Message> one_of_each_kind() {
  // Both halves are nonzero, because validation refuses a zero session id.
  const Uint128 session{.high = 0x0102030405060708, .low = 0x1112131415161718};
  // The order matters. The wire tests expect each message's variant index plus one as its type
  // byte, derive the channel from the index, and require the count to equal kMessageKindCount.
  // Values sit near tested edges: scroll deltas of ±1,000,000, modifiers 63, a sequence above 32
  // bits, and a request id of 300, which encodes as FB 2C 01. The video data holds two
  // length-prefixed units: 00 00 00 02 followed by 65 88, then 00 00 00 01 followed by 41. Every
  // entry must pass validate().
  return {
      ConnectionHello{.role = EndpointRole::Client},
      ConnectionAccepted{.role = EndpointRole::Host},
      WindowListRequest{.request_id = 1},
      WindowList{.request_id = 2,
                 .windows = {{"x11-v1:a", "Editor — ä"}, {"x11-v1:b", "Terminal"}}},
      SelectWindow{.request_id = 3, .window_id = "x11-v1:a"},
      WindowSelected{.request_id = 3, .session_id = session, .window = {"x11-v1:a", "Editor"}},
      VideoConfig{.session_id = session,
                  .codec = VideoCodec::Hevc,
                  .width = 1920,
                  .height = 1080,
                  .codec_config = tw::test::valid_hvcc()},
      VideoFrame{.session_id = session,
                 .sequence = 1ull << 40,
                 .presentation_time_us = 33'333,
                 .key_frame = true,
                 .data = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x41}},
      Resize{.session_id = session, .width = 1024, .height = 768},
      PointerInput{.session_id = session,
                   .sequence = 7,
                   .x = 65535,
                   .y = 300,
                   .button = PointerButton::Middle,
                   .button_state = ButtonState::Released},
      ScrollInput{.session_id = session,
                  .sequence = 8,
                  .delta_x_milli_points = -1'000'000,
                  .delta_y_milli_points = 1'000'000},
      KeyboardInput{.session_id = session,
                    .sequence = 9,
                    .usb_hid_usage = 0x04,
                    .state = KeyState::Released,
                    .modifiers = 63,
                    .repeat = true},
      EndSession{.session_id = session, .reason = SessionEndReason::Reason3},
      SessionEnded{.session_id = Uint128{.high = 0, .low = 1}},
      ProtocolErrorMessage{.code = ProtocolErrorCode::CapabilityMismatch},
      CapabilityOffer{.versions = {2, 1},
                      .video = {{VideoCodec::Hevc, VideoFormat::LengthPrefixed},
                                {VideoCodec::H264, VideoFormat::Reserved}},
                      .input_kinds = {InputKind::Keyboard, InputKind::Pointer}},
      CapabilitySelected{
          .version = 1,
          .video = {VideoCodec::H264, VideoFormat::LengthPrefixed},
          .input_kinds = {InputKind::Pointer, InputKind::Scroll, InputKind::Keyboard}},
      HostInfoRequest{.request_id = 300},
      HostInfo{.request_id = 300, .host_version = "1.2.0", .host_build = "42"},
  };
}

}  // namespace tw::protocol::test
