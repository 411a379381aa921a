// The body of a started live host's worker thread "tellwind-live-host".
#pragma once

#include "core/bridge/worker_inputs.h"

namespace tw::bridge {

// Runs until the host is stopped or its run ends; a run that ends with a code leaves
// the terminal event in the outputs.
void run_live_host_worker(WorkerInputs inputs);

}  // namespace tw::bridge
