// What one accepted connection has agreed so far, shared by its control, media and input loops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/message.h"

namespace tw::bridge {

struct PendingSelection {
  std::string window_id;
  std::uint64_t request_id = 0;
  protocol::Uint128 session_id;
};

// Everything starts absent, empty or false when the connection is accepted.
struct HostState {
  std::optional<protocol::Uint128> active_session;  // confirmed by "window_selected"
  std::optional<protocol::Uint128> end_requested;   // the client sent EndSession for it
  std::optional<protocol::Uint128> last_completed;  // ended by "session_ended"
  std::optional<std::uint64_t> pending_list_request;
  std::optional<std::uint64_t> last_frame_sequence;
  std::optional<std::uint64_t> last_frame_time;
  // Shared by pointer, scroll and keyboard input.
  std::optional<std::uint64_t> last_input_sequence;
  std::optional<PendingSelection> pending_selection;
  std::vector<protocol::WindowRef> last_window_list;
  bool hello_received = false;
  bool host_info_sent = false;
  bool capabilities_negotiated = false;
  bool video_configured = false;
  bool key_frame_required = false;
};

}  // namespace tw::bridge
