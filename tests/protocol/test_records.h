// Small decoder configuration records and one valid message of every kind.
#pragma once

#include <vector>

#include "core/protocol/message.h"

namespace tw::protocol::test {

inline void put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// NAL unit of H.264 type `type` (one header byte and a payload byte).
inline Bytes avc_nal(std::uint8_t type) { return {static_cast<std::uint8_t>(0x60 | type), 0xAA}; }
// NAL unit of HEVC type `type` (two header bytes and a payload byte).
inline Bytes hevc_nal(std::uint8_t type) {
  return {static_cast<std::uint8_t>(type << 1), 0x01, 0xAA};
}

// An avcC record; `extension` is appended after the picture parameter sets as is.
inline Bytes avcc(std::uint8_t profile, const std::vector<Bytes>& sps,
                  const std::vector<Bytes>& pps, const Bytes& extension = {}) {
  Bytes out = {0x01, profile, 0x00, 0x1F, 0xFF, static_cast<std::uint8_t>(0xE0 | sps.size())};
  for (const Bytes& s : sps) {
    put16(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  out.push_back(static_cast<std::uint8_t>(pps.size()));
  for (const Bytes& p : pps) {
    put16(out, p.size());
    out.insert(out.end(), p.begin(), p.end());
  }
  out.insert(out.end(), extension.begin(), extension.end());
  return out;
}

inline Bytes valid_avcc() { return avcc(66, {avc_nal(7)}, {avc_nal(8)}); }

struct HevcArray {
  std::uint8_t header;  // array_completeness bit, reserved bit and NAL type
  std::vector<Bytes> units;
};

inline Bytes hvcc(const std::vector<HevcArray>& arrays) {
  Bytes out(23, 0x00);
  out[0] = 0x01;
  out[13] = 0xF0;
  out[15] = 0xFC;
  out[16] = 0xFD;
  out[17] = 0xF8;
  out[18] = 0xF8;
  out[21] = 0x0F;
  out[22] = static_cast<std::uint8_t>(arrays.size());
  for (const HevcArray& a : arrays) {
    out.push_back(a.header);
    put16(out, a.units.size());
    for (const Bytes& u : a.units) {
      put16(out, u.size());
      out.insert(out.end(), u.begin(), u.end());
    }
  }
  return out;
}

inline Bytes valid_hvcc() {
  return hvcc({{0xA0, {hevc_nal(32)}}, {0xA1, {hevc_nal(33)}}, {0xA2, {hevc_nal(34)}}});
}

// One valid message of each of the 19 kinds, in kind order.
inline std::vector<Message> one_of_each_kind() {
  const Uint128 session{.high = 0x0102030405060708, .low = 0x1112131415161718};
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
                  .codec_config = valid_hvcc()},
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
