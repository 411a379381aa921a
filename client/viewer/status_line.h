// The figures of the status line in German notation: "59,9 fps · 4,2 Mbit/s · Latenz 12 ms".
#pragma once

#include <string>

#include "client/session/viewer_statistics.h"

namespace tw::client {

// Latency where the clocks allow it, else the inter-arrival jitter.
[[nodiscard]] std::string statusFigures(const ViewerStatistics& statistics);

}  // namespace tw::client
