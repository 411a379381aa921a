/*
 * Collects name and rendered value pairs for one flat JSON object and writes them out sorted by
 * name, so that equal content always gives equal bytes. Each adder renders its value at once: text
 * escapes it as a JSON string, number and signed_number write decimal digits, boolean and null
 * write literals. finish sorts the pairs, then joins them with no whitespace, escaping each name
 * as it goes.
 */
#include "core/bridge/json_writer.h"

#include <algorithm>
#include <charconv>

namespace tw::bridge {

// Bytes of 0x80 and above are copied as they are, so UTF-8 passes through unchanged and is not
// checked.
void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

JsonObjectWriter& JsonObjectWriter::text(std::string_view name, std::string_view value) {
  std::string rendered;
  // The two extra bytes are the surrounding quotation marks; escapes may still make the string
  // grow past this.
  rendered.reserve(value.size() + 2);
  append_json_string(rendered, value);
  members_.emplace_back(name, std::move(rendered));
  return *this;
}

JsonObjectWriter& JsonObjectWriter::number(std::string_view name, std::uint64_t value) {
  // Twenty-four bytes hold any 64-bit value: the widest, the signed minimum, is 20 characters with
  // its sign.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  members_.emplace_back(name, std::string(buffer, result.ptr));
  return *this;
}

JsonObjectWriter& JsonObjectWriter::signed_number(std::string_view name, std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  members_.emplace_back(name, std::string(buffer, result.ptr));
  return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view name, bool value) {
  members_.emplace_back(name, value ? "true" : "false");
  return *this;
}

JsonObjectWriter& JsonObjectWriter::null(std::string_view name) {
  members_.emplace_back(name, "null");
  return *this;
}

// Names are not checked for duplicates: a repeated name is written twice, and std::sort leaves the
// order of equal names unspecified.
std::string JsonObjectWriter::finish() {
  // string_view compares as unsigned bytes, which is the order the documents promise.
  std::sort(members_.begin(), members_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t size = 2;
  // The four extra bytes per member are the name's two quotes, the colon and a comma; the two
  // extra bytes overall are the braces.
  for (const auto& [name, value] : members_) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : members_) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, name);
    out.push_back(':');
    out.append(value);
  }
  out.push_back('}');
  return out;
}

}  // namespace tw::bridge
