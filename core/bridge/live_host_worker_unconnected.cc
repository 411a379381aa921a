// The worker until the network run is linked in: it serves no client and only waits for
// the stop signal, so a started live host never reports listening.
// TODO(bridge): replace with the network run (bind, accept, control/media/input loops).
#include <future>

#include "core/bridge/live_host_worker.h"

namespace tw::bridge {

void run_live_host_worker(WorkerInputs inputs) {
  std::promise<void> stopped;
  auto ticket = inputs.stop.notifier().subscribe([&stopped] { stopped.set_value(); });
  if (inputs.stop.fired()) {
    if (inputs.stop.notifier().unsubscribe(ticket)) return;
  }
  stopped.get_future().wait();
}

}  // namespace tw::bridge
