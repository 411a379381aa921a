// The worker until the network run is linked in: it serves no client and only waits for
// the stop signal, so a started live host never reports listening.
// TODO(bridge): replace with the network run (bind, accept, control/media/input loops).
#include <future>
#include <memory>

#include "core/bridge/live_host_worker.h"

namespace tw::bridge {

void run_live_host_worker(WorkerInputs inputs) {
  // Shared with the waiter: set_value may still be running when the wait below returns.
  auto stopped = std::make_shared<std::promise<void>>();
  auto fired = stopped->get_future();
  auto ticket = inputs.stop.notifier().subscribe([stopped] { stopped->set_value(); });
  if (inputs.stop.fired() && inputs.stop.notifier().unsubscribe(ticket)) return;
  fired.wait();
}

}  // namespace tw::bridge
