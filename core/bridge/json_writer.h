// The compact JSON the bridge writes: members in ascending byte order of their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::bridge {

// Builds one flat object. Names must outlive the writer (they are string literals in
// practice); values are rendered as they are added. Writing cannot fail.
class JsonObjectWriter {
 public:
  JsonObjectWriter& text(std::string_view name, std::string_view value);
  JsonObjectWriter& number(std::string_view name, std::uint64_t value);
  JsonObjectWriter& signed_number(std::string_view name, std::int64_t value);
  JsonObjectWriter& boolean(std::string_view name, bool value);
  JsonObjectWriter& null(std::string_view name);

  // The object with no whitespace; members sorted so that equal content is equal bytes.
  [[nodiscard]] std::string finish();

 private:
  std::vector<std::pair<std::string_view, std::string>> members_;
};

// value as a JSON string: quotation mark, reverse solidus and control characters escaped,
// everything else as it is.
void append_json_string(std::string& out, std::string_view value);

}  // namespace tw::bridge
