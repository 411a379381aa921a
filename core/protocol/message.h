// The protocol messages exchanged with the tablet, as plain values.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::protocol {

using Bytes = std::vector<std::uint8_t>;

// A 128-bit unsigned integer, as the two 64-bit halves the exported records carry.
struct Uint128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  [[nodiscard]] constexpr bool is_zero() const { return high == 0 && low == 0; }
  friend constexpr auto operator<=>(const Uint128&, const Uint128&) = default;
};

// A protocol version; 0 is never valid and the host speaks 1 only.
using ProtocolVersion = std::uint16_t;

enum class EndpointRole : std::uint8_t { Host = 0, Client = 1 };
enum class VideoCodec : std::uint8_t { H264 = 0, Hevc = 1 };
// Reserved is accepted wherever a format may appear and has no further meaning.
enum class VideoFormat : std::uint8_t { LengthPrefixed = 0, Reserved = 1 };
enum class InputKind : std::uint8_t { Pointer = 0, Scroll = 1, Keyboard = 2 };
enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2 };
enum class ButtonState : std::uint8_t { Pressed = 0, Released = 1 };
enum class KeyState : std::uint8_t { Pressed = 0, Released = 1 };
// The host carries these four reasons and gives them no meaning.
enum class SessionEndReason : std::uint8_t { Reason0 = 0, Reason1 = 1, Reason2 = 2, Reason3 = 3 };
// Codes 0 to 2 are valid on the wire; the host never sends them.
enum class ProtocolErrorCode : std::uint8_t {
  Reserved0 = 0,
  Reserved1 = 1,
  Reserved2 = 2,
  PermissionRequired = 3,
  WindowUnavailable = 4,
  InvalidSessionState = 5,
  Internal = 6,
  CapabilityMismatch = 7,
};

// Number of values of each enumeration; a decoded value is always below it.
template <class E>
inline constexpr std::uint32_t kEnumCount = 0;
template <>
inline constexpr std::uint32_t kEnumCount<EndpointRole> = 2;
template <>
inline constexpr std::uint32_t kEnumCount<VideoCodec> = 2;
template <>
inline constexpr std::uint32_t kEnumCount<VideoFormat> = 2;
template <>
inline constexpr std::uint32_t kEnumCount<InputKind> = 3;
template <>
inline constexpr std::uint32_t kEnumCount<PointerButton> = 3;
template <>
inline constexpr std::uint32_t kEnumCount<ButtonState> = 2;
template <>
inline constexpr std::uint32_t kEnumCount<KeyState> = 2;
template <>
inline constexpr std::uint32_t kEnumCount<SessionEndReason> = 4;
template <>
inline constexpr std::uint32_t kEnumCount<ProtocolErrorCode> = 8;

struct WindowRef {
  std::string id;
  std::string title;
  friend bool operator==(const WindowRef&, const WindowRef&) = default;
};

struct VideoCapability {
  VideoCodec codec = VideoCodec::H264;
  VideoFormat format = VideoFormat::LengthPrefixed;
  friend bool operator==(const VideoCapability&, const VideoCapability&) = default;
};

// The kinds, in the order of their index (type code = index + 1).

struct ConnectionHello {
  EndpointRole role = EndpointRole::Client;
  friend bool operator==(const ConnectionHello&, const ConnectionHello&) = default;
};

struct ConnectionAccepted {
  EndpointRole role = EndpointRole::Host;
  friend bool operator==(const ConnectionAccepted&, const ConnectionAccepted&) = default;
};

struct WindowListRequest {
  std::uint64_t request_id = 0;
  friend bool operator==(const WindowListRequest&, const WindowListRequest&) = default;
};

struct WindowList {
  std::uint64_t request_id = 0;
  std::vector<WindowRef> windows;
  friend bool operator==(const WindowList&, const WindowList&) = default;
};

struct SelectWindow {
  std::uint64_t request_id = 0;
  std::string window_id;
  friend bool operator==(const SelectWindow&, const SelectWindow&) = default;
};

struct WindowSelected {
  std::uint64_t request_id = 0;
  Uint128 session_id;
  WindowRef window;
  friend bool operator==(const WindowSelected&, const WindowSelected&) = default;
};

struct VideoConfig {
  Uint128 session_id;
  VideoCodec codec = VideoCodec::H264;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes codec_config;
  friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

struct VideoFrame {
  Uint128 session_id;
  std::uint64_t sequence = 0;
  std::uint64_t presentation_time_us = 0;
  bool key_frame = false;
  Bytes data;  // NAL units, each behind a 4-byte big-endian length
  friend bool operator==(const VideoFrame&, const VideoFrame&) = default;
};

struct Resize {
  Uint128 session_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};

struct PointerInput {
  Uint128 session_id;
  std::uint64_t sequence = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  // Both present (a press or release at x, y) or both absent (a move).
  std::optional<PointerButton> button;
  std::optional<ButtonState> button_state;
  friend bool operator==(const PointerInput&, const PointerInput&) = default;
};

struct ScrollInput {
  Uint128 session_id;
  std::uint64_t sequence = 0;
  std::int32_t delta_x_milli_points = 0;
  std::int32_t delta_y_milli_points = 0;
  friend bool operator==(const ScrollInput&, const ScrollInput&) = default;
};

struct KeyboardInput {
  Uint128 session_id;
  std::uint64_t sequence = 0;
  std::uint16_t usb_hid_usage = 0;
  KeyState state = KeyState::Pressed;
  // Bit 0 Shift, 1 Control, 2 Option, 3 Command, 4 Caps Lock, 5 Function.
  std::uint8_t modifiers = 0;
  bool repeat = false;
  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

struct EndSession {
  Uint128 session_id;
  SessionEndReason reason = SessionEndReason::Reason0;
  friend bool operator==(const EndSession&, const EndSession&) = default;
};

struct SessionEnded {
  Uint128 session_id;
  friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};

struct ProtocolErrorMessage {
  ProtocolErrorCode code = ProtocolErrorCode::Internal;
  friend bool operator==(const ProtocolErrorMessage&, const ProtocolErrorMessage&) = default;
};

struct CapabilityOffer {
  std::vector<ProtocolVersion> versions;  // in order of preference
  std::vector<VideoCapability> video;     // in order of preference
  std::vector<InputKind> input_kinds;
  friend bool operator==(const CapabilityOffer&, const CapabilityOffer&) = default;
};

struct CapabilitySelected {
  ProtocolVersion version = 0;
  VideoCapability video;
  std::vector<InputKind> input_kinds;  // ascending by number
  friend bool operator==(const CapabilitySelected&, const CapabilitySelected&) = default;
};

struct HostInfoRequest {
  std::uint64_t request_id = 0;
  friend bool operator==(const HostInfoRequest&, const HostInfoRequest&) = default;
};

struct HostInfo {
  std::uint64_t request_id = 0;
  std::optional<std::string> host_version;
  std::optional<std::string> host_build;
  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

using Message =
    std::variant<ConnectionHello, ConnectionAccepted, WindowListRequest, WindowList, SelectWindow,
                 WindowSelected, VideoConfig, VideoFrame, Resize, PointerInput, ScrollInput,
                 KeyboardInput, EndSession, SessionEnded, ProtocolErrorMessage, CapabilityOffer,
                 CapabilitySelected, HostInfoRequest, HostInfo>;

inline constexpr std::size_t kMessageKindCount = std::variant_size_v<Message>;
static_assert(kMessageKindCount == 19);

// Which end may send a kind; a channel refuses a kind that arrives from the wrong end.
enum class Sender : std::uint8_t { Host, Client, Either };

// The sender of the kind with this type code (1 to 19); nullopt for any other code.
[[nodiscard]] std::optional<Sender> sender_of_type_code(std::uint8_t type_code);
[[nodiscard]] Sender sender_of(const Message& message);

// The wire type code of a message: its index plus one.
[[nodiscard]] inline std::uint8_t type_code_of(const Message& message) {
  return static_cast<std::uint8_t>(message.index() + 1);
}

}  // namespace tw::protocol
