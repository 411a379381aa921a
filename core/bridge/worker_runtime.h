// The worker's single-threaded runtime and the waits its loops are built from.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/command_channel.h"
#include "core/bridge/events.h"
#include "core/bridge/notifier_wait.h"
#include "core/bridge/outputs.h"
#include "core/bridge/stop_signal.h"
#include "core/protocol/message.h"

namespace tw::bridge {

struct WorkerRuntime {
  asio::any_io_executor executor;
  std::shared_ptr<RuntimeDoorbell> doorbell;
};

// The next queued command; nullopt when the queue is closed (or the wait was cancelled).
asio::awaitable<std::optional<protocol::Message>> next_command(WorkerRuntime& runtime,
                                                               CommandReceiver& commands);

// Appends `document`, waiting for space while the queue is full. Fails with Internal when the
// queue's lock became unusable.
asio::awaitable<std::expected<void, TerminalCode>> push_waiting(WorkerRuntime& runtime,
                                                                Queue& queue, std::string document);

// Completes once stop has fired (or the wait was cancelled).
asio::awaitable<void> wait_for_stop(WorkerRuntime& runtime, StopReceiver& stop);

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace tw::bridge
