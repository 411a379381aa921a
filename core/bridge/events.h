// The event documents the bridge writes for the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol/message.h"

namespace tw::bridge {

// Why a live host ended; the text is the "code" of its terminal "error" event.
enum class TerminalCode : std::uint8_t {
  Runtime,
  Bind,
  Connection,
  State,
  Session,
  WindowUnavailable,
  CapabilityMismatch,
  Internal,
  Command,
  Native,
};

[[nodiscard]] std::string_view terminal_code_text(TerminalCode code);

[[nodiscard]] std::string listening_event(std::string_view local_address);
[[nodiscard]] std::string connected_event();
// A connection attempt the endpoint closed without handing it to the run; `reason` is
// "handshake_failed", "timed_out", "unserved" (closed because the run accepted another
// client), "replaced" (a newer attempt from the same address took its place) or "displaced"
// (an attempt whose address was proven took the place of this unproven one).
[[nodiscard]] std::string attempt_closed_event(std::string_view reason);
[[nodiscard]] std::string window_list_request_event(std::uint64_t request_id);
[[nodiscard]] std::string select_window_event(std::uint64_t request_id, std::string_view window_id,
                                              protocol::Uint128 session_id,
                                              protocol::VideoCodec codec);
[[nodiscard]] std::string resize_event(std::uint32_t width, std::uint32_t height);
[[nodiscard]] std::string end_session_requested_event(protocol::Uint128 session_id);
[[nodiscard]] std::string pointer_input_event(const protocol::PointerInput& input);
[[nodiscard]] std::string scroll_input_event(const protocol::ScrollInput& input);
[[nodiscard]] std::string keyboard_input_event(const protocol::KeyboardInput& input);
[[nodiscard]] std::string error_event(TerminalCode code);

[[nodiscard]] std::string_view codec_text(protocol::VideoCodec codec);

}  // namespace tw::bridge
