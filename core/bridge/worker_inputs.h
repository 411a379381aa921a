// What start hands to a live host's worker thread.
#pragma once

#include <functional>
#include <memory>

#include "core/bridge/command_channel.h"
#include "core/bridge/config.h"
#include "core/bridge/outputs.h"
#include "core/bridge/stop_signal.h"

namespace tw::bridge {

struct WorkerInputs {
  LiveHostConfig config;
  CommandReceiver control;
  CommandReceiver media;
  StopReceiver stop;
  std::shared_ptr<Outputs> outputs;
};

// The body of the worker thread: runs one live host's network side to its end and
// reports through the outputs. Anything it throws ends only the worker thread.
using WorkerBody = std::function<void(WorkerInputs)>;

}  // namespace tw::bridge
