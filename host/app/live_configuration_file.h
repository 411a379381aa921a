// The headless live host's configuration document: read and checked before the host
// starts, so that a file it cannot use ends the run with the reason instead of a host
// that listens nowhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::app {

// The whole document, when the file is a regular file of 1 to 131,072 bytes holding one
// JSON object with "codec" "h264" or "hevc" that the core's live host accepts. Otherwise
// why not, as a German phrase for the log.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> readLiveConfigurationFile(
    const std::filesystem::path& path);

}  // namespace tw::app
