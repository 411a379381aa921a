// The order in which a connection's sessions may proceed: each function checks one message
// against the connection state and applies it, or names the terminal code of the failure.
// They do no I/O; the loops call them under the state's lock.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/bridge/events.h"
#include "core/bridge/host_state.h"
#include "core/bridge/session_ids.h"
#include "core/protocol/message.h"

namespace tw::bridge {

struct SessionSettings {
  protocol::VideoCodec codec = protocol::VideoCodec::H264;
  std::optional<std::string> host_version;
  std::optional<std::string> host_build;
};

// What the host does about a client's control message.
struct ClientReaction {
  std::optional<protocol::Message> reply;  // sent on the control channel
  std::optional<std::string> event;        // pushed into the events queue, after the reply
};

[[nodiscard]] std::expected<ClientReaction, TerminalCode> apply_client_control(
    HostState& state, const protocol::Message& message, const SessionSettings& settings,
    SessionIdCounter& session_ids);

// A message built from a control command, before it is sent.
[[nodiscard]] std::expected<void, TerminalCode> apply_control_command(
    HostState& state, const protocol::Message& message);

enum class MediaReadiness { Ready, Wait, Unknown };
// Whether a media command's session is settled (active, ending or just ended), still being
// selected, or unknown.
[[nodiscard]] MediaReadiness media_readiness(const HostState& state, protocol::Uint128 session);

enum class MediaVerdict { Send, Drop };
[[nodiscard]] std::expected<MediaVerdict, TerminalCode> apply_media_command(
    HostState& state, const protocol::Message& message, protocol::VideoCodec codec);

// The input event to hand on, nullopt when the input belongs to an ending or ended session.
[[nodiscard]] std::expected<std::optional<std::string>, TerminalCode> apply_client_input(
    HostState& state, const protocol::Message& message);

}  // namespace tw::bridge
