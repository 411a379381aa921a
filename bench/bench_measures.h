// What the benchmarks report beside Google Benchmark's own figures: percentiles of per-item
// times, the process's CPU time, and a logger that keeps the host's errors only.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "host/kit/host_logging.h"

namespace tw::bench {

// The nearest-rank value at `fraction` (0.5 the median, 0.99 the 99th percentile); 0 when empty.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const auto index =
      static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// User and system time of this process so far, in seconds.
inline double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class QuietLogger final : public host::HostLogging {
 public:
  void info(std::string_view) override {}
  void error(std::string_view message) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  }
};

}  // namespace tw::bench
