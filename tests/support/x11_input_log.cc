/*
 * Turns the input log of tw-test-window into entries. readInputLog reads the whole file, cuts it
 * at line feeds and passes each complete line to parseInputLogLine. parseInputLogLine splits the
 * line at single spaces, looks up the first field in kShapes and converts the remaining fields to
 * 64-bit integers. Lines that parse to nothing are dropped without notice.
 */
#include "tests/support/x11_input_log.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace tw::test {
namespace {

struct Shape {
  std::string_view kind;
  std::size_t values;
};

// Each kind with the exact count of numbers that must follow it; a line with more or fewer numbers
// fails.
constexpr Shape kShapes[] = {{"motion", 2},
                             {"button-press", 3},
                             {"button-release", 3},
                             {"key-press", 2},
                             {"key-release", 2},
                             {"focus-in", 0},
                             {"focus-out", 0},
                             {"popup-open", 4},
                             {"popup-button-press", 3},
                             {"popup-button-release", 3},
                             {"popup-item", 1},
                             {"popup-close", 0}};

}  // namespace

std::optional<InputLogEntry> parseInputLogLine(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Using <= keeps a trailing or doubled space as an empty field, which the number check then
  // rejects, so "motion 3 " fails.
  while (start <= line.size()) {
    const auto end = line.find(' ', start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.empty()) return std::nullopt;
  for (const auto& shape : kShapes) {
    if (fields[0] != shape.kind) continue;
    if (fields.size() != shape.values + 1) return std::nullopt;
    InputLogEntry entry{std::string(shape.kind), {}};
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::int64_t v = 0;
      const auto f = fields[i];
      const auto [ptr, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
      // from_chars takes a leading minus but no plus sign or spaces; the end check rejects
      // trailing text such as "12x".
      if (f.empty() || ec != std::errc{} || ptr != f.data() + f.size()) return std::nullopt;
      entry.values.push_back(v);
    }
    return entry;
  }
  return std::nullopt;
}

std::vector<InputLogEntry> readInputLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<InputLogEntry> entries;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // A last piece without its line feed is never parsed, so a line still being appended is not
    // read half written.
    if (end == std::string::npos) break;
    if (auto entry = parseInputLogLine(std::string_view(text).substr(start, end - start))) {
      entries.push_back(std::move(*entry));
    }
    start = end + 1;
  }
  return entries;
}

}  // namespace tw::test
