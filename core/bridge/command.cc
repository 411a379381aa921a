/*
 * Decodes a single JSON command document into a protocol message and the queue that should carry
 * it. The value's "type" member selects an entry in kCommands. That entry's builder reads the
 * members the command names and converts each through a small helper, and every failure there is
 * reported as Malformed. The built message then goes through protocol::validate, and a failure
 * there is reported as Invalid. decode_command reuses one parser per thread and drops it after a
 * large document.
 */
#include "core/bridge/command.h"

#include <array>
#include <string_view>

#include "core/bridge/base64.h"
#include "core/bridge/strict_json.h"
#include "core/bridge/value_formats.h"
#include "core/protocol/validation.h"

namespace tw::bridge {
namespace {

using protocol::Message;
using Result = std::expected<Command, CommandRejection>;

// Builders signal failure with nullopt, and every such failure maps to this single rejection.
constexpr auto kMalformed = CommandRejection::Malformed;

// Adapts a fixed-size names array to the span that Members::read takes; get(i) on the result then
// refers to names[i].
template <std::size_t N>
std::optional<Members> members_of(JsonValue value, const std::array<std::string_view, N>& names) {
  return Members::read(value, std::span<const std::string_view>(names));
}

// Each member helper returns nullopt for an absent member, for a non-string member, and for text
// its parser refuses.
std::optional<std::uint64_t> decimal64_member(std::optional<JsonValue> member) {
  auto text = required_string(member);
  return text ? parse_decimal64(*text) : std::nullopt;
}

std::optional<protocol::Uint128> session_member(std::optional<JsonValue> member) {
  auto text = required_string(member);
  return text ? parse_session_hex(*text) : std::nullopt;
}

std::optional<protocol::Bytes> base64_member(std::optional<JsonValue> member) {
  auto text = required_string(member);
  return text ? decode_base64(*text) : std::nullopt;
}

// An absent or non-string member makes text empty, and an empty optional compares unequal to both
// names, so the result is nullopt; any codec other than "h264" or "hevc" is refused as well.
std::optional<protocol::VideoCodec> codec_member(std::optional<JsonValue> member) {
  auto text = required_string(member);
  if (text == "h264") return protocol::VideoCodec::H264;
  if (text == "hevc") return protocol::VideoCodec::Hevc;
  return std::nullopt;
}

// A window is an object with "id" and "title", both of which must be strings; the strings are
// copied, so the result does not point into the parser.
std::optional<protocol::WindowRef> window_member(std::optional<JsonValue> member) {
  static constexpr std::array<std::string_view, 2> kNames{"id", "title"};
  if (!member) return std::nullopt;
  auto members = members_of(*member, kNames);
  if (!members) return std::nullopt;
  auto id = required_string(members->get(0));
  auto title = required_string(members->get(1));
  if (!id || !title) return std::nullopt;
  return protocol::WindowRef{.id = std::string(*id), .title = std::string(*title)};
}

// One bad entry rejects the whole list, while an empty array gives an empty list.
std::optional<Message> window_list(JsonValue value) {
  static constexpr std::array<std::string_view, 3> kNames{"type", "request_id", "windows"};
  auto m = members_of(value, kNames);
  if (!m) return std::nullopt;
  auto request_id = decimal64_member(m->get(1));
  auto windows_value = m->get(2);
  simdjson::dom::array array;
  // windows must be an array; a value of any other JSON type fails get_array and is refused.
  if (!request_id || !windows_value || windows_value->get_array().get(array) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  protocol::WindowList list{.request_id = *request_id, .windows = {}};
  for (JsonValue entry : array) {
    auto window = window_member(entry);
    if (!window) return std::nullopt;
    list.windows.push_back(std::move(*window));
  }
  return list;
}

std::optional<Message> window_selected(JsonValue value) {
  static constexpr std::array<std::string_view, 4> kNames{"type", "request_id", "session_id",
                                                          "window"};
  auto m = members_of(value, kNames);
  if (!m) return std::nullopt;
  auto request_id = decimal64_member(m->get(1));
  auto session_id = session_member(m->get(2));
  auto window = window_member(m->get(3));
  if (!request_id || !session_id || !window) return std::nullopt;
  return protocol::WindowSelected{
      .request_id = *request_id, .session_id = *session_id, .window = std::move(*window)};
}

std::optional<Message> session_ended(JsonValue value) {
  static constexpr std::array<std::string_view, 2> kNames{"type", "session_id"};
  auto m = members_of(value, kNames);
  if (!m) return std::nullopt;
  auto session_id = session_member(m->get(1));
  if (!session_id) return std::nullopt;
  return protocol::SessionEnded{.session_id = *session_id};
}

// The Base64 payload is decoded only after the cheaper members have passed, so a document that is
// wrong elsewhere never pays for the decode.
std::optional<Message> video_config(JsonValue value) {
  static constexpr std::array<std::string_view, 6> kNames{"type",  "session_id", "codec",
                                                          "width", "height",     "data_base64"};
  auto m = members_of(value, kNames);
  if (!m) return std::nullopt;
  auto session_id = session_member(m->get(1));
  auto codec = codec_member(m->get(2));
  auto width = required_u32(m->get(3));
  auto height = required_u32(m->get(4));
  if (!session_id || !codec || !width || !height) return std::nullopt;
  auto data = base64_member(m->get(5));
  if (!data) return std::nullopt;
  return protocol::VideoConfig{.session_id = *session_id,
                               .codec = *codec,
                               .width = *width,
                               .height = *height,
                               .codec_config = std::move(*data)};
}

// Like video_config, the frame data is decoded last; presentation time and sequence are both
// decimal text read as 64-bit values.
std::optional<Message> video_frame(JsonValue value) {
  static constexpr std::array<std::string_view, 6> kNames{
      "type", "session_id", "sequence", "presentation_time_us", "key_frame", "data_base64"};
  auto m = members_of(value, kNames);
  if (!m) return std::nullopt;
  auto session_id = session_member(m->get(1));
  auto sequence = decimal64_member(m->get(2));
  auto time = decimal64_member(m->get(3));
  auto key_frame = required_bool(m->get(4));
  if (!session_id || !sequence || !time || !key_frame) return std::nullopt;
  auto data = base64_member(m->get(5));
  if (!data) return std::nullopt;
  return protocol::VideoFrame{.session_id = *session_id,
                              .sequence = *sequence,
                              .presentation_time_us = *time,
                              .key_frame = *key_frame,
                              .data = std::move(*data)};
}

// An unknown code yields nullopt and is reported as Malformed, not UnknownType, because the type
// "error" itself is known.
std::optional<Message> error_command(JsonValue value) {
  static constexpr std::array<std::string_view, 2> kNames{"type", "code"};
  auto m = members_of(value, kNames);
  if (!m) return std::nullopt;
  auto code = required_string(m->get(1));
  if (!code) return std::nullopt;
  // Only the codes the application may raise; the others describe the bridge's own ends.
  using protocol::ProtocolErrorCode;
  if (*code == "window_unavailable") {
    return protocol::ProtocolErrorMessage{.code = ProtocolErrorCode::WindowUnavailable};
  }
  if (*code == "permission_required") {
    return protocol::ProtocolErrorMessage{.code = ProtocolErrorCode::PermissionRequired};
  }
  if (*code == "internal")
    return protocol::ProtocolErrorMessage{.code = ProtocolErrorCode::Internal};
  return std::nullopt;
}

// Ties a "type" value to the queue its command uses and to the builder that reads the rest of the
// document.
struct CommandKind {
  std::string_view type;
  CommandQueueKind queue;
  std::optional<Message> (*build)(JsonValue);
};

// Searched front to back for the first matching type; the two video commands go on the Media queue
// and all others go on Control.
constexpr std::array<CommandKind, 6> kCommands{{
    {"window_list", CommandQueueKind::Control, window_list},
    {"window_selected", CommandQueueKind::Control, window_selected},
    {"session_ended", CommandQueueKind::Control, session_ended},
    {"video_config", CommandQueueKind::Media, video_config},
    {"video_frame", CommandQueueKind::Media, video_frame},
    {"error", CommandQueueKind::Control, error_command},
}};

// Documents up to this size leave the parser's buffers in place for the thread's next
// command; a larger one gives them back, so a rare huge command does not pin its memory.
constexpr std::size_t kRetainedParserBytes = 4 * 1024 * 1024;

// Rejections are chosen in a fixed order: unparsable or typeless gives Malformed, a type not in
// the table gives UnknownType, a failing builder gives Malformed, and a failing validate gives
// Invalid; for example {"type":"video_frame"} with no other members gives Malformed.
Result decode_with(simdjson::dom::parser& parser, std::span<const std::uint8_t> document) {
  auto value = parse_single_value(parser, document);
  if (!value) return std::unexpected(kMalformed);
  auto type = type_member(*value);
  if (!type) return std::unexpected(kMalformed);
  for (const CommandKind& kind : kCommands) {
    if (kind.type != *type) continue;
    auto message = kind.build(*value);
    if (!message) return std::unexpected(kMalformed);
    if (!protocol::validate(*message)) return std::unexpected(CommandRejection::Invalid);
    return Command{.message = std::move(*message), .queue = kind.queue};
  }
  return std::unexpected(CommandRejection::UnknownType);
}

}  // namespace

// Builders copy strings into std::string and decoded bytes into vectors, so replacing the parser
// after decoding leaves the returned message intact.
Result decode_command(std::span<const std::uint8_t> document) {
  // One parser per sending thread: a fresh one per command allocated and faulted in buffers
  // the size of the document every time, a large share of a video frame's cost.
  thread_local simdjson::dom::parser parser;
  Result result = decode_with(parser, document);
  // A 5 MiB document is larger than the 4 MiB limit, so this thread's parser is replaced with a
  // fresh one and its large buffers are released.
  if (document.size() > kRetainedParserBytes) parser = simdjson::dom::parser{};
  return result;
}

}  // namespace tw::bridge
