/*
 * Writes and reads the JSON documents exchanged with the live host. writeLiveDocument and
 * readLiveDocument turn nlohmann::json failures into LiveJSONError values instead of exceptions.
 * The video frame writer builds its text by hand: it appends Base64 straight into the output
 * buffer and lays out the members in the generic writer's order and spacing, so both paths give
 * the same bytes.
 */
#include "host/kit/live/live_json.h"

#include <array>
#include <charconv>
#include <cstring>

namespace tw::host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8
// characters, and 0 bytes give 0.
std::size_t base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the Base64 of `data` to `out`, which holds base64Length(data.size()) characters.
void encodeBase64(char* out, std::span<const std::uint8_t> data) {
  const std::uint8_t* in = data.data();
  std::size_t left = data.size();
  while (left >= 3) {
    // Three bytes form a 24-bit group that is split into four 6-bit alphabet indices; bytes 0, 0,
    // 1 give indices 0, 0, 0, 1.
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = kAlphabet[(group >> 6) & 63];
    out[3] = kAlphabet[group & 63];
    in += 3;
    out += 4;
    left -= 3;
  }
  if (left == 0) return;
  // A tail of one or two bytes is padded with zero bits. One byte yields two characters and "==",
  // two bytes yield three characters and "=".
  const std::uint32_t group =
      (std::uint32_t{in[0]} << 16) | (left == 2 ? std::uint32_t{in[1]} << 8 : 0u);
  out[0] = kAlphabet[group >> 18];
  out[1] = kAlphabet[(group >> 12) & 63];
  out[2] = left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  out[3] = '=';
}

void appendDecimal(std::string& out, std::uint64_t value) {
  // Twenty characters hold the largest uint64 value, which has 20 digits, so to_chars always has
  // room.
  std::array<char, 20> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

}  // namespace

std::expected<std::string, LiveJSONError> writeLiveDocument(const LiveDictionary& document) {
  try {
    // Indent -1 gives compact output without spaces or line breaks; the strict handler makes bad
    // text throw, and the throw is caught below.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(LiveJSONError::unwritableDocument);
  }
}

std::expected<LiveDictionary, LiveJSONError> readLiveDocument(std::string_view document) {
  // Parsing without exceptions returns a discarded value for malformed input, which is checked
  // next.
  LiveDictionary value = LiveDictionary::parse(document, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(LiveJSONError::unreadableDocument);
  return value;
}

void appendBase64(std::string& out, std::span<const std::uint8_t> data) {
  // The Base64 starts at the old end of `out`, so text already in it is kept.
  const std::size_t at = out.size();
  const std::size_t total = at + base64Length(data.size());
  // No zero fill first: every character is written by the encoder.
  out.resize_and_overwrite(total, [&](char* text, std::size_t) {
    encodeBase64(text + at, data);
    // Returning total keeps every character the encoder just wrote.
    return total;
  });
}

LiveDictionary videoFrameDictionary(const LiveVideoFrameCommand& frame) {
  std::string data;
  appendBase64(data, frame.data);
  return LiveDictionary{
      {"type", "video_frame"},
      {"session_id", std::string(frame.sessionID)},
      {"sequence", std::to_string(frame.sequence)},
      {"presentation_time_us", std::to_string(frame.presentationTimeMicroseconds)},
      {"key_frame", frame.keyFrame},
      {"data_base64", std::move(data)},
  };
}

std::expected<void, LiveJSONError> writeVideoFrameCommand(std::string& out,
                                                          const LiveVideoFrameCommand& frame) {
  // The session id is escaped by the same writer as every other document, so the bytes
  // match the dictionary's whatever the text holds.
  auto sessionID = writeLiveDocument(LiveDictionary(std::string(frame.sessionID)));
  if (!sessionID) return std::unexpected(sessionID.error());
  // Members in the writer's order: data_base64, key_frame, presentation_time_us,
  // sequence, session_id, type.
  static constexpr std::string_view kHead = "{\"data_base64\":\"";
  out.clear();
  // The reservation is an estimate for the fixed member text and the two decimals; if it falls
  // short, the appends still grow the string.
  out.reserve(kHead.size() + base64Length(frame.data.size()) + 128 + sessionID->size());
  out.append(kHead);
  appendBase64(out, frame.data);
  out.append(frame.keyFrame ? "\",\"key_frame\":true,\"presentation_time_us\":\""
                            : "\",\"key_frame\":false,\"presentation_time_us\":\"");
  appendDecimal(out, frame.presentationTimeMicroseconds);
  out.append("\",\"sequence\":\"");
  appendDecimal(out, frame.sequence);
  out.append("\",\"session_id\":");
  // sessionID already holds a quoted and escaped JSON string, so no quotes are added around it.
  out.append(*sessionID);
  out.append(",\"type\":\"video_frame\"}");
  return {};
}

}  // namespace tw::host
