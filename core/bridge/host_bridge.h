// One live host: its configuration, command queues, worker thread and outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "core/bridge/command_channel.h"
#include "core/bridge/config.h"
#include "core/bridge/outputs.h"
#include "core/bridge/stop_signal.h"
#include "core/bridge/worker_inputs.h"

namespace tw::bridge {

inline constexpr std::size_t kMaxCommandDocumentBytes = 12'582'912;

// Not thread-safe by itself: the exported functions serialise calls under the handle's
// entry lock. The worker shares only the command queues and the outputs with it.
class HostBridge {
 public:
  HostBridge(LiveHostConfig config, WorkerBody body);
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;
  // Releasing a live host stops it first.
  ~HostBridge();

  enum class StartResult : std::uint8_t { Started, WrongState, ThreadFailed };
  [[nodiscard]] StartResult start();

  enum class SendResult : std::uint8_t { Queued, Rejected, WrongState, Full };
  // Never waits for space or for the network.
  [[nodiscard]] SendResult send(std::span<const std::uint8_t> document);

  enum class PollResult : std::uint8_t { Event, NoEvent, TooSmall, InvalidChannel, Unusable };
  // Never waits. Channel 0 gives the terminal event ahead of the events queue; channel 1
  // the input queue.
  [[nodiscard]] PollResult poll(std::uint32_t channel, std::uint8_t* buffer, std::size_t capacity,
                                std::uint64_t* out_len);

  // Idempotent; joins the worker. Commands still queued are never delivered.
  void stop();

 private:
  bool stopped_ = false;
  std::optional<LiveHostConfig> config_;
  WorkerBody body_;
  std::optional<CommandSender> control_sender_;
  std::optional<CommandSender> media_sender_;
  std::optional<StopSender> stop_sender_;
  std::optional<std::thread> worker_;
  std::shared_ptr<Outputs> outputs_;
};

}  // namespace tw::bridge
