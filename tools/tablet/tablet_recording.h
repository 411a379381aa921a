// What a tablet session received, as figures on standard output and as files: the stream
// muxed into MP4 with its decoder configuration record, and the first picture as PNG.
#pragma once

#include <chrono>
#include <filesystem>

#include "tools/tablet/tablet_session.h"

namespace tw::tools {

// Prints the figures and writes out/stream.mp4 and out/first-frame.png; false when no
// video arrived or a file could not be written (the reason is on standard error).
bool reportAndRecord(const TabletSessionResult& result, std::chrono::milliseconds receivedFor,
                     const std::filesystem::path& out);

}  // namespace tw::tools
