// One run of a started live host: bind, listen, serve one client, close.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <expected>

#include "core/bridge/command_channel.h"
#include "core/bridge/config.h"
#include "core/bridge/events.h"
#include "core/bridge/outputs.h"
#include "core/bridge/stop_signal.h"
#include "core/bridge/worker_runtime.h"

namespace tw::bridge {

struct RunInputs {
  const LiveHostConfig& config;
  CommandReceiver& control;
  CommandReceiver& media;
  StopReceiver& stop;
  Outputs& outputs;
};

// Fails with the run's terminal code, or ends without failure after a stop (or, for the media
// queue, when the application closed it).
asio::awaitable<std::expected<void, TerminalCode>> run_live_host(asio::io_context& io,
                                                                 WorkerRuntime& runtime,
                                                                 RunInputs inputs);

}  // namespace tw::bridge
