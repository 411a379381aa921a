// The worker thread of a started live host: its own runtime, one run, the run's outcome.
#include "core/bridge/live_host_worker.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <expected>
#include <optional>

#include "core/bridge/live_host_run.h"

namespace tw::bridge {
namespace {

// Runs the whole run on a runtime that lives only inside this function. Fails with the
// terminal code; ends without failure after a stop.
std::expected<void, TerminalCode> run_on_own_runtime(WorkerInputs& inputs) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (...) {
    return std::unexpected(TerminalCode::Runtime);
  }
  WorkerRuntime runtime{io->get_executor(), std::make_shared<RuntimeDoorbell>(io->get_executor())};
  bool finished = false;
  std::expected<void, TerminalCode> code;
  asio::co_spawn(*io,
                 run_live_host(*io, runtime,
                               RunInputs{inputs.config, inputs.control, inputs.media, inputs.stop,
                                         *inputs.outputs}),
                 [&](std::exception_ptr fault, std::expected<void, TerminalCode> ended) {
                   finished = true;
                   code = fault ? std::unexpected(TerminalCode::Internal) : ended;
                   // The endpoint's own timers may still be pending; nothing of the run needs them.
                   io->stop();
                 });
  bool faulted = false;
  try {
    io->run();
  } catch (...) {
    // A handler threw past the runtime: the run cannot go on, and ends as an internal fault.
    faulted = true;
  }
  // Late notifications from the application's threads must not reach a runtime that is
  // going away.
  runtime.doorbell->close();
  if (faulted || !finished) return std::unexpected(TerminalCode::Internal);
  return code;
}

}  // namespace

void run_live_host_worker(WorkerInputs inputs) {
  const std::expected<void, TerminalCode> code = run_on_own_runtime(inputs);
  // The command queues close before the terminal event appears, so an application that
  // has seen the event gets "wrong state" for every later send.
  {
    CommandReceiver control = std::move(inputs.control);
    CommandReceiver media = std::move(inputs.media);
  }
  if (!code) inputs.outputs->fail(code.error());
}

}  // namespace tw::bridge
