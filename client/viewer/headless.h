// tellwind-viewer --headless: connects to a host whose live-video configuration trusts the
// viewer's identity, selects a window by title, receives its video for a number of seconds and
// optionally records it into an MP4 file. For scripts; no Qt.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::client {

struct HeadlessOptions {
  std::filesystem::path identity;  // the viewer's identity directory
  sockaddr_storage host{};
  std::array<std::uint8_t, 32> hostPin{};
  std::string window;  // exact title, else the first title containing it
  unsigned seconds = 0;
  std::optional<std::filesystem::path> record;
};

// The options after the program name; "--headless" itself is accepted anywhere. The error is a
// line for standard error.
[[nodiscard]] std::expected<HeadlessOptions, std::string> parseHeadlessOptions(int argc,
                                                                               char** argv);

// Exit codes: 0 video received (and recorded), 1 the run failed, 2 bad options.
int runHeadless(int argc, char** argv);

}  // namespace tw::client
