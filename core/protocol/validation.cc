/*
 * Decides whether a protocol message holds acceptable values, with one Validator overload per
 * message kind chosen by std::visit. Text goes through is_clean_text, and window lists go through
 * validate_window plus a duplicate-id check. VideoConfig and VideoFrame bytes go through
 * byte-level parsers of avcC and hvcC records and of length-prefixed NAL units. RecordCursor is
 * the bounds-checked reader shared by both record parsers. Every check returns at its first
 * failure, so the order of the checks fixes which error is reported.
 */
#include "core/protocol/validation.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "core/protocol/codec.h"
#include "core/protocol/negotiation.h"

namespace tw::protocol {
namespace {

using Result = std::expected<void, ValidationError>;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 1 to max_bytes of well-formed UTF-8 with no code point in U+0000..U+001F or U+007F..U+009F.
// Ill-formed UTF-8 is not text, so it fails like a control character would.
bool is_clean_text(std::string_view s, std::size_t max_bytes) {
  // UTF-8 validity is settled first, so the scan below can treat any 0xC2 as the lead of a
  // two-byte sequence whose second byte lies in 0x80..0xBF.
  if (s.empty() || s.size() > max_bytes || !is_valid_utf8(as_bytes(s))) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    // Bytes below 0x20 and the byte 0x7F never occur inside multi-byte UTF-8 sequences, so
    // checking single bytes is enough for U+0000..U+001F and U+007F.
    if (b < 0x20 || b == 0x7F) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < s.size() && static_cast<std::uint8_t>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

bool is_version_token(std::string_view s) {
  // A token starts with a digit and holds at most 64 ASCII letters, digits, dots, plus and minus
  // signs. So "1.2.3+build-4" passes, while "v1.2" and "1 2" fail.
  if (s.empty() || s.size() > 64 || s[0] < '0' || s[0] > '9') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-';
  });
}

bool valid_dimensions(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && width <= kMaxVideoDimension && height >= 1 && height <= kMaxVideoDimension;
}

bool scroll_delta_in_range(std::int32_t delta) {
  return delta >= -kMaxScrollDeltaMilliPoints && delta <= kMaxScrollDeltaMilliPoints;
}

Result fail(ValidationError e) { return std::unexpected(e); }

// A forward cursor over a decoder configuration record.
class RecordCursor {
 public:
  explicit RecordCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - pos_; }
  [[nodiscard]] bool at_end() const { return pos_ == bytes_.size(); }

  // Each read fails without moving the position when too few bytes remain, and the parsers stop at
  // the first failed read.
  bool byte(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = bytes_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (remaining() < 2) return false;
    v = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  // A 16-bit length followed by that many bytes (not zero); returns the unit's first byte.
  bool nal_unit(std::uint8_t& first_byte) {
    std::uint16_t length = 0;
    // The length is compared with what remains after its own two bytes are consumed, so a length
    // that is too long fails and pos_ never passes the end.
    if (!u16(length) || length == 0 || remaining() < length) return false;
    first_byte = bytes_[pos_];
    pos_ += length;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// n parameter sets of an avcC record, each of NAL unit type `nal_type`.
bool validate_avc_parameter_sets(RecordCursor& cursor, unsigned n, std::uint8_t nal_type) {
  for (unsigned i = 0; i < n; ++i) {
    std::uint8_t first = 0;
    // An AVC unit's type is the low five bits of its first byte, so 0x67 & 0x1F gives 7.
    if (!cursor.nal_unit(first) || (first & 0x1F) != nal_type) return false;
  }
  return true;
}

constexpr std::array<std::uint8_t, 14> kAvcHighProfiles = {44,  83,  86,  100, 110, 118, 122,
                                                           128, 134, 135, 138, 139, 144, 244};

bool validate_avcc(std::span<const std::uint8_t> r) {
  // Byte 0 must be 1 and byte 4 must be 0xFF. Byte 5 needs its top three bits set and a non-zero
  // count in its low five bits, which is the number of type-7 units that follow from byte 6. So
  // 0xE1 means one unit, while 0xE0 and 0x61 both fail.
  if (r.size() < 6 || r[0] != 1 || r[4] != 0xFF) return false;
  if (r[5] < 0xE0 || (r[5] & 0x1F) == 0) return false;
  RecordCursor cursor(r.subspan(6));
  if (!validate_avc_parameter_sets(cursor, r[5] & 0x1F, 7)) return false;
  std::uint8_t pps_count = 0;
  if (!cursor.byte(pps_count) || pps_count == 0) return false;
  if (!validate_avc_parameter_sets(cursor, pps_count, 8)) return false;
  // A record that ends right after the type-8 units is complete, and any bytes left over must form
  // the extension checked below.
  if (cursor.at_end()) return true;

  // High profiles carry an extension: chroma format, bit depths, SPS extensions.
  if (std::find(kAvcHighProfiles.begin(), kAvcHighProfiles.end(), r[1]) == kAvcHighProfiles.end()) {
    // The extension is accepted only when byte 1 is one of the values in kAvcHighProfiles.
    return false;
  }
  std::uint8_t chroma = 0, luma_depth = 0, chroma_depth = 0, ext_count = 0;
  if (!cursor.byte(chroma) || !cursor.byte(luma_depth) || !cursor.byte(chroma_depth) ||
      !cursor.byte(ext_count)) {
    return false;
  }
  // The chroma byte needs its top six bits set and each depth byte needs its top five. Then
  // ext_count type-13 units, possibly none, must use up the record exactly.
  if (chroma < 0xFC || luma_depth < 0xF8 || chroma_depth < 0xF8) return false;
  return validate_avc_parameter_sets(cursor, ext_count, 13) && cursor.at_end();
}

bool validate_hvcc(std::span<const std::uint8_t> r) {
  // Byte 13 needs its top four bits set, bytes 15 and 16 their top six, and bytes 17 and 18 their
  // top five.
  if (r.size() < 23 || r[0] != 1) return false;
  if (r[13] < 0xF0 || r[15] < 0xFC || r[16] < 0xFC || r[17] < 0xF8 || r[18] < 0xF8) return false;
  // Both low bits of byte 21 must be set, and byte 22 counts the NAL unit arrays that follow, of
  // which there must be at least one.
  if ((r[21] & 0x03) != 0x03 || r[22] == 0) return false;

  constexpr std::uint8_t kVps = 32, kSps = 33, kPps = 34;
  bool seen_vps = false, seen_sps = false, seen_pps = false;
  RecordCursor cursor(r.subspan(23));
  for (unsigned array = 0; array < r[22]; ++array) {
    std::uint8_t header = 0;
    std::uint16_t count = 0;
    // Each array starts with a header byte whose 0x40 bit must be clear and whose low six bits
    // give the type, followed by a non-zero count of units.
    if (!cursor.byte(header) || (header & 0x40) != 0 || !cursor.u16(count) || count == 0) {
      return false;
    }
    const std::uint8_t type = header & 0x3F;
    for (unsigned i = 0; i < count; ++i) {
      std::uint8_t first = 0;
      // An HEVC unit's type sits in bits 1..6 of its first byte, so 0x40 gives (0x40 >> 1) & 0x3F
      // = 32.
      if (!cursor.nal_unit(first) || ((first >> 1) & 0x3F) != type) return false;
    }
    seen_vps |= type == kVps;
    seen_sps |= type == kSps;
    seen_pps |= type == kPps;
  }
  // Arrays of other types, or repeated arrays of one type, are accepted, but types 32, 33 and 34
  // must each have appeared and no byte may remain.
  return seen_vps && seen_sps && seen_pps && cursor.at_end();
}

Result check_window_list(const WindowList& m) {
  if (m.request_id == 0) return fail(ValidationError::ZeroRequestId);
  if (m.windows.size() > kMaxWindows) return fail(ValidationError::TooManyWindows);
  // The set holds views into m.windows, which outlives the loop.
  std::unordered_set<std::string_view> seen;
  seen.reserve(m.windows.size());
  for (const WindowRef& window : m.windows) {
    // Each window's text is checked before its id is tested for duplicates, so a bad id reports
    // InvalidWindowId first; an empty list passes.
    if (auto ok = validate_window(window); !ok) return ok;
    if (!seen.insert(window.id).second) return fail(ValidationError::DuplicateWindowId);
  }
  return {};
}

bool is_valid_input_selection(const std::vector<InputKind>& kinds) {
  // A selection holds 1 to 16 kinds, so [1, 3] passes while [3, 1] and [1, 1] fail.
  if (kinds.empty() || kinds.size() > kMaxCapabilityEntries) return false;
  // Strictly ascending also rules out duplicates.
  return std::adjacent_find(kinds.begin(), kinds.end(),
                            [](InputKind a, InputKind b) { return a >= b; }) == kinds.end();
}

struct Validator {
  Result operator()(const ConnectionHello& m) const {
    // A hello must come from a Client, and an acceptance must come from a Host.
    return m.role == EndpointRole::Client ? Result{} : fail(ValidationError::UnexpectedHelloRole);
  }
  Result operator()(const ConnectionAccepted& m) const {
    return m.role == EndpointRole::Host ? Result{} : fail(ValidationError::UnexpectedAcceptedRole);
  }
  Result operator()(const WindowListRequest& m) const { return request_id(m.request_id); }
  Result operator()(const HostInfoRequest& m) const { return request_id(m.request_id); }
  Result operator()(const WindowList& m) const { return check_window_list(m); }
  Result operator()(const SelectWindow& m) const {
    if (m.request_id == 0) return fail(ValidationError::ZeroRequestId);
    if (!is_clean_text(m.window_id, kMaxWindowIdBytes))
      return fail(ValidationError::InvalidWindowId);
    return {};
  }
  Result operator()(const WindowSelected& m) const {
    if (m.request_id == 0) return fail(ValidationError::ZeroRequestId);
    if (m.session_id.is_zero()) return fail(ValidationError::ZeroSessionId);
    return validate_window(m.window);
  }
  Result operator()(const VideoConfig& m) const {
    if (m.session_id.is_zero()) return fail(ValidationError::ZeroSessionId);
    if (!valid_dimensions(m.width, m.height)) return fail(ValidationError::InvalidDimensions);
    if (!validate_codec_config(m.codec, m.codec_config)) {
      return fail(ValidationError::InvalidCodecConfig);
    }
    return {};
  }
  Result operator()(const VideoFrame& m) const {
    if (m.session_id.is_zero()) return fail(ValidationError::ZeroSessionId);
    if (m.data.empty()) return fail(ValidationError::EmptyVideoFrame);
    if (m.data.size() > kMaxVideoFrameBytes) return fail(ValidationError::VideoFrameTooLarge);
    if (!validate_nal_layout(m.data)) return fail(ValidationError::MalformedVideoFrame);
    return {};
  }
  Result operator()(const Resize& m) const {
    if (m.session_id.is_zero()) return fail(ValidationError::ZeroSessionId);
    if (!valid_dimensions(m.width, m.height)) return fail(ValidationError::InvalidDimensions);
    return {};
  }
  Result operator()(const PointerInput& m) const {
    if (m.session_id.is_zero()) return fail(ValidationError::ZeroSessionId);
    // A button and its state must come together: both present or both absent.
    if (m.button.has_value() != m.button_state.has_value()) {
      return fail(ValidationError::InconsistentPointerButton);
    }
    return {};
  }
  Result operator()(const ScrollInput& m) const {
    if (m.session_id.is_zero()) return fail(ValidationError::ZeroSessionId);
    if (!scroll_delta_in_range(m.delta_x_milli_points) ||
        !scroll_delta_in_range(m.delta_y_milli_points)) {
      return fail(ValidationError::ScrollDeltaOutOfRange);
    }
    return {};
  }
  Result operator()(const KeyboardInput& m) const {
    if (m.session_id.is_zero()) return fail(ValidationError::ZeroSessionId);
    if (m.usb_hid_usage == 0) return fail(ValidationError::ZeroKeyUsage);
    // The value must be below 64, so only bits 0 to 5 may be set and 0x40 fails.
    if (m.modifiers >= kModifierLimit) return fail(ValidationError::InvalidModifiers);
    return {};
  }
  Result operator()(const EndSession& m) const { return session_id(m.session_id); }
  Result operator()(const SessionEnded& m) const { return session_id(m.session_id); }
  Result operator()(const ProtocolErrorMessage&) const { return {}; }
  Result operator()(const CapabilityOffer& m) const {
    return is_well_formed(m.versions, m.video, m.input_kinds)
               ? Result{}
               : fail(ValidationError::InvalidCapabilityOffer);
  }
  Result operator()(const CapabilitySelected& m) const {
    // Only the version and the input kinds are checked here; the video capability is not examined.
    if (m.version == 0 || !is_valid_input_selection(m.input_kinds)) {
      return fail(ValidationError::InvalidCapabilitySelection);
    }
    return {};
  }
  Result operator()(const HostInfo& m) const {
    if (m.request_id == 0) return fail(ValidationError::ZeroRequestId);
    // Host info may omit both version and build; otherwise both must be present and both must be
    // version tokens, so one without the other fails.
    if (!m.host_version && !m.host_build) return {};
    if (m.host_version && m.host_build && is_version_token(*m.host_version) &&
        is_version_token(*m.host_build)) {
      return {};
    }
    return fail(ValidationError::InvalidHostInfo);
  }

  static Result request_id(std::uint64_t id) {
    return id != 0 ? Result{} : fail(ValidationError::ZeroRequestId);
  }
  static Result session_id(const Uint128& id) {
    return id.is_zero() ? fail(ValidationError::ZeroSessionId) : Result{};
  }
};

}  // namespace

std::expected<void, ValidationError> validate(const Message& message) {
  return std::visit(Validator{}, message);
}

std::expected<void, ValidationError> validate_window(const WindowRef& window) {
  if (!is_clean_text(window.id, kMaxWindowIdBytes)) return fail(ValidationError::InvalidWindowId);
  if (!is_clean_text(window.title, kMaxWindowTitleBytes)) {
    return fail(ValidationError::InvalidWindowTitle);
  }
  return {};
}

bool validate_nal_layout(std::span<const std::uint8_t> data) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < 4) return false;
    // Each unit is a 4-byte big-endian length followed by that many bytes. So 00 00 00 02 AA BB is
    // one 2-byte unit that ends exactly at byte 6, and it passes.
    const std::uint32_t length = (std::uint32_t{data[pos]} << 24) |
                                 (std::uint32_t{data[pos + 1]} << 16) |
                                 (std::uint32_t{data[pos + 2]} << 8) | data[pos + 3];
    pos += 4;
    // The subtraction can't wrap because pos never exceeds data.size(). Empty data passes because
    // the loop never runs.
    if (length == 0 || data.size() - pos < length) return false;
    pos += length;
  }
  return true;
}

bool validate_codec_config(VideoCodec codec, std::span<const std::uint8_t> record) {
  if (record.empty() || record.size() > kMaxCodecConfigBytes) return false;
  // Any codec other than H264 is parsed as an hvcC record.
  return codec == VideoCodec::H264 ? validate_avcc(record) : validate_hvcc(record);
}

}  // namespace tw::protocol
