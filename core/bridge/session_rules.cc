/*
 * Keeps the host's session state machine as checks over HostState: client control messages, the
 * application's control and media commands, and client input are each accepted, dropped or made to
 * end the run with a terminal code. A session goes from a window list request, through a pending
 * selection that takes a fresh process-wide id, to an active session once the application confirms
 * it, and back after the client's end request and the application's SessionEnded. Traffic for a
 * settled session is dropped rather than failing the run.
 */
#include "core/bridge/session_rules.h"

#include <algorithm>
#include <type_traits>

#include "core/protocol/negotiation.h"

namespace tw::bridge {
namespace {

using protocol::Message;
using protocol::Uint128;

std::unexpected<TerminalCode> fail(TerminalCode code) { return std::unexpected(code); }

// The host offers exactly what it requires: version 1, the configured codec, all input.
protocol::CapabilityOffer host_capabilities(protocol::VideoCodec codec) {
  return {.versions = {1},
          .video = {{codec, protocol::VideoFormat::LengthPrefixed}},
          .input_kinds = {protocol::InputKind::Pointer, protocol::InputKind::Scroll,
                          protocol::InputKind::Keyboard}};
}

// Settled means the application reported the session ended (last_completed) or the client asked to
// end it (end_requested).
bool settled(const HostState& state, Uint128 session) {
  return state.last_completed == session || state.end_requested == session;
}

// With nothing outstanding, at most one list request or selection can be in flight at a time.
bool idle_for_request(const HostState& state) {
  return state.capabilities_negotiated && !state.pending_list_request && !state.active_session &&
         !state.pending_selection && !state.end_requested;
}

}  // namespace

std::expected<ClientReaction, TerminalCode> apply_client_control(HostState& state,
                                                                 const Message& message,
                                                                 const SessionSettings& settings,
                                                                 SessionIdCounter& session_ids) {
  if (const auto* hello = std::get_if<protocol::ConnectionHello>(&message)) {
    // A second hello, or one claiming a role other than client, ends the run with State.
    if (hello->role != protocol::EndpointRole::Client || state.hello_received) {
      return fail(TerminalCode::State);
    }
    state.hello_received = true;
    return ClientReaction{.reply = protocol::ConnectionAccepted{protocol::EndpointRole::Host}};
  }
  if (const auto* request = std::get_if<protocol::HostInfoRequest>(&message)) {
    // Host info may be asked once, after the hello and before capabilities are negotiated.
    if (!state.hello_received || state.capabilities_negotiated || state.host_info_sent) {
      return fail(TerminalCode::State);
    }
    state.host_info_sent = true;
    return ClientReaction{.reply = protocol::HostInfo{request->request_id, settings.host_version,
                                                      settings.host_build}};
  }
  if (const auto* offer = std::get_if<protocol::CapabilityOffer>(&message)) {
    if (!state.hello_received || state.capabilities_negotiated) return fail(TerminalCode::State);
    const protocol::CapabilityOffer host = host_capabilities(settings.codec);
    // The host's own offer doubles as the policy; a failed negotiation ends the run with
    // CapabilityMismatch.
    const protocol::NegotiationPolicy policy{host.versions, host.video, host.input_kinds};
    auto selected = protocol::negotiate_capabilities(*offer, host, policy);
    if (!selected) return fail(TerminalCode::CapabilityMismatch);
    state.capabilities_negotiated = true;
    return ClientReaction{.reply = std::move(*selected)};
  }
  if (const auto* request = std::get_if<protocol::WindowListRequest>(&message)) {
    if (!idle_for_request(state)) return fail(TerminalCode::State);
    // The request id is kept to match the application's WindowList; the client gets no reply yet,
    // only the application gets an event.
    state.pending_list_request = request->request_id;
    return ClientReaction{.event = window_list_request_event(request->request_id)};
  }
  if (const auto* select = std::get_if<protocol::SelectWindow>(&message)) {
    // The same conditions as idle_for_request.
    if (!state.capabilities_negotiated || state.active_session || state.pending_selection ||
        state.pending_list_request || state.end_requested) {
      return fail(TerminalCode::State);
    }
    // Only ids in the application's last WindowList are selectable; an empty list, before any list
    // or after a session ended, makes every selection WindowUnavailable.
    const bool listed = std::ranges::any_of(
        state.last_window_list,
        [&](const protocol::WindowRef& window) { return window.id == select->window_id; });
    if (!listed) return fail(TerminalCode::WindowUnavailable);
    // The id is taken before the application confirms; an exhausted counter ends the run as
    // Internal.
    const auto session = session_ids.take();
    if (!session) return fail(TerminalCode::Internal);
    state.pending_selection = PendingSelection{select->window_id, select->request_id, *session};
    return ClientReaction{.event = select_window_event(select->request_id, select->window_id,
                                                       *session, settings.codec)};
  }
  if (const auto* resize = std::get_if<protocol::Resize>(&message)) {
    // Resize is passed on only for the active session and not once its end was requested.
    if (state.active_session != resize->session_id || state.end_requested) {
      return fail(TerminalCode::State);
    }
    return ClientReaction{.event = resize_event(resize->width, resize->height)};
  }
  if (const auto* end = std::get_if<protocol::EndSession>(&message)) {
    // end_requested stays set until the application's SessionEnded for this id arrives.
    if (state.active_session != end->session_id) return fail(TerminalCode::State);
    state.end_requested = end->session_id;
    return ClientReaction{.event = end_session_requested_event(end->session_id)};
  }
  // Any other client message on the control channel ends the run with State.
  return fail(TerminalCode::State);
}

std::expected<void, TerminalCode> apply_control_command(HostState& state, const Message& message) {
  if (const auto* list = std::get_if<protocol::WindowList>(&message)) {
    // A list must answer the pending request id; an unrequested or second list fails with State.
    if (state.pending_list_request != list->request_id) return fail(TerminalCode::State);
    state.pending_list_request.reset();
    state.last_window_list = list->windows;
    return {};
  }
  if (const auto* selected = std::get_if<protocol::WindowSelected>(&message)) {
    const auto& pending = state.pending_selection;
    // The title may have changed since the list was taken; only the id names the window.
    if (!pending || pending->request_id != selected->request_id ||
        pending->window_id != selected->window.id || pending->session_id != selected->session_id) {
      return fail(TerminalCode::State);
    }
    // Reached only when request id, window id and session id all match what SelectWindow produced.
    state.active_session = pending->session_id;
    state.pending_selection.reset();
    return {};
  }
  if (const auto* ended = std::get_if<protocol::SessionEnded>(&message)) {
    // The application may report an end only for the active session and only after the client
    // asked for it.
    if (state.active_session != ended->session_id || state.end_requested != ended->session_id) {
      return fail(TerminalCode::Session);
    }
    // Every per-session field is reset, including the window list, so the client must request a
    // new list before selecting again; last_completed keeps this id so its late media and input
    // are dropped.
    state.active_session.reset();
    state.end_requested.reset();
    state.last_completed = ended->session_id;
    state.pending_list_request.reset();
    state.pending_selection.reset();
    state.last_window_list.clear();
    state.last_frame_sequence.reset();
    state.last_frame_time.reset();
    state.last_input_sequence.reset();
    state.video_configured = false;
    state.key_frame_required = false;
    return {};
  }
  // Protocol error messages from the application are accepted without changing state.
  if (std::holds_alternative<protocol::ProtocolErrorMessage>(message)) return {};
  return fail(TerminalCode::State);
}

// Media for a settled or active session is ready; any other id waits only while a selection is
// pending. Example: a frame for session 5 after SelectWindow issued 5 but before WindowSelected
// gives Wait.
MediaReadiness media_readiness(const HostState& state, Uint128 session) {
  if (settled(state, session) || state.active_session == session) return MediaReadiness::Ready;
  if (!state.pending_selection) return MediaReadiness::Unknown;
  return MediaReadiness::Wait;
}

std::expected<MediaVerdict, TerminalCode> apply_media_command(HostState& state,
                                                              const Message& message,
                                                              protocol::VideoCodec codec) {
  if (const auto* frame = std::get_if<protocol::VideoFrame>(&message)) {
    if (settled(state, frame->session_id)) return MediaVerdict::Drop;
    // Frames need a prior VideoConfig, a key frame first after each config, and strictly
    // increasing sequence and presentation time; e.g. after sequence 7 at 1000 µs, sequence 8 at
    // 1000 µs fails.
    if (state.active_session != frame->session_id || state.end_requested ||
        !state.video_configured || (state.key_frame_required && !frame->key_frame) ||
        (state.last_frame_sequence && *state.last_frame_sequence >= frame->sequence) ||
        (state.last_frame_time && *state.last_frame_time >= frame->presentation_time_us)) {
      return fail(TerminalCode::Session);
    }
    state.key_frame_required = false;
    state.last_frame_sequence = frame->sequence;
    state.last_frame_time = frame->presentation_time_us;
    return MediaVerdict::Send;
  }
  if (const auto* config = std::get_if<protocol::VideoConfig>(&message)) {
    if (settled(state, config->session_id)) return MediaVerdict::Drop;
    if (state.active_session != config->session_id || state.end_requested ||
        config->codec != codec) {
      return fail(TerminalCode::Session);
    }
    state.video_configured = true;
    // Each new configuration makes the next frame a required key frame; the codec must be the
    // configured one.
    state.key_frame_required = true;
    return MediaVerdict::Send;
  }
  return fail(TerminalCode::Session);
}

std::expected<std::optional<std::string>, TerminalCode> apply_client_input(HostState& state,
                                                                           const Message& message) {
  return std::visit(
      [&](const auto& input) -> std::expected<std::optional<std::string>, TerminalCode> {
        using Kind = std::decay_t<decltype(input)>;
        if constexpr (std::is_same_v<Kind, protocol::PointerInput> ||
                      std::is_same_v<Kind, protocol::ScrollInput> ||
                      std::is_same_v<Kind, protocol::KeyboardInput>) {
          // Input for a settled session yields nullopt: no event, no failure.
          if (settled(state, input.session_id)) return std::nullopt;
          if (state.active_session != input.session_id) return fail(TerminalCode::Session);
          // One sequence counts across pointer, scroll and keyboard input and must strictly
          // increase; e.g. pointer 3 then keyboard 3 fails.
          if (state.last_input_sequence && *state.last_input_sequence >= input.sequence) {
            return fail(TerminalCode::Session);
          }
          state.last_input_sequence = input.sequence;
          if constexpr (std::is_same_v<Kind, protocol::PointerInput>) {
            return pointer_input_event(input);
          } else if constexpr (std::is_same_v<Kind, protocol::ScrollInput>) {
            return scroll_input_event(input);
          } else {
            return keyboard_input_event(input);
          }
        } else {
          // Any message other than input on this path ends the run with State.
          return fail(TerminalCode::State);
        }
      },
      message);
}

}  // namespace tw::bridge
