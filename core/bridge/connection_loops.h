// The three loops that serve one accepted connection, and what they share.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>

#include "core/bridge/command_channel.h"
#include "core/bridge/events.h"
#include "core/bridge/host_state.h"
#include "core/bridge/outputs.h"
#include "core/bridge/session_ids.h"
#include "core/bridge/session_rules.h"
#include "core/bridge/worker_runtime.h"
#include "core/support/faultable_mutex.h"
#include "core/transport/async_signal.h"
#include "core/transport/authenticated_connection.h"

namespace tw::bridge {

// How a loop ended: failed with a terminal code, or (the media loop, when its queue closed)
// without failure.
using LoopEnd = std::expected<void, TerminalCode>;

struct ConnectionContext {
  ConnectionContext(WorkerRuntime& worker_runtime, const SessionSettings& session_settings,
                    transport::AuthenticatedConnection& conn, CommandReceiver& control,
                    CommandReceiver& media, Outputs& worker_outputs)
      : runtime(worker_runtime),
        settings(session_settings),
        connection(conn),
        control_commands(control),
        media_commands(media),
        outputs(worker_outputs),
        control_progress(worker_runtime.executor) {}

  WorkerRuntime& runtime;
  const SessionSettings& settings;
  transport::AuthenticatedConnection& connection;
  CommandReceiver& control_commands;
  CommandReceiver& media_commands;
  Outputs& outputs;
  SessionIdCounter& session_ids = process_session_ids();

  // The loops run on one thread, but a fault that unwinds through a check must leave the
  // state unusable rather than half changed; the lock is never held across a wait.
  support::FaultableMutex state_lock;
  HostState state;
  // Rung each time a message that came from a control command has been sent: media for a
  // session being selected waits for it.
  transport::AsyncSignal control_progress;
};

asio::awaitable<LoopEnd> control_loop(ConnectionContext& context);
asio::awaitable<LoopEnd> media_loop(ConnectionContext& context);
asio::awaitable<LoopEnd> input_loop(ConnectionContext& context);

}  // namespace tw::bridge
