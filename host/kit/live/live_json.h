// JSON documents of the live host: the compact writer of commands, the reader of
// events, and the direct writer of "video_frame" commands.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "host/kit/live/live_video_sending.h"

namespace tw::host {

// Compact JSON, members in ascending byte order of their names; fails with
// unwritableDocument for a text that is not UTF-8.
[[nodiscard]] std::expected<std::string, LiveJSONError> writeLiveDocument(
    const LiveDictionary& document);

// Any JSON value; unreadableDocument when the bytes are not one JSON document.
[[nodiscard]] std::expected<LiveDictionary, LiveJSONError> readLiveDocument(
    std::string_view document);

// Appends standard Base64 with padding and no line breaks.
void appendBase64(std::string& out, std::span<const std::uint8_t> data);

// Replaces `out` by exactly the bytes writeLiveDocument(videoFrameDictionary(frame))
// gives, writing the Base64 in place, without building the dictionary. Reusing `out`
// across frames keeps its storage.
[[nodiscard]] std::expected<void, LiveJSONError> writeVideoFrameCommand(
    std::string& out, const LiveVideoFrameCommand& frame);

}  // namespace tw::host
