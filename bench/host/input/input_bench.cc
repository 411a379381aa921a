// Pointer input into one X11 window under Xvfb with 5, 20 or 40 other windows open: the
// tablet's pen drag as the live host sees it, 120 pointer moves a second through the whole
// input path (decoding, window check, permission, injection), each handled when it is due
// or, when the host is behind, as soon as the previous one is done. Reported: host CPU per
// event, the latency each event gains (from when it was due until it was injected) and the
// largest number of events waiting at once (the live host's input queue holds 64).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "bench/bench_measures.h"
#include "host/kit/capture/window_discovery_service.h"
#include "host/kit/input/input_injection_service.h"
#include "host/platform/x11/capture/x11_window_binder.h"
#include "host/platform/x11/capture/x11_window_source.h"
#include "host/platform/x11/input/x11_input_injector.h"
#include "host/platform/x11/permissions/x11_permission_probes.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_test_window.h"

namespace tw::host {
namespace {

using tw::bench::percentile;
using tw::bench::processCpuSeconds;
using Clock = std::chrono::steady_clock;

constexpr int kEventsPerSecond = 120;
constexpr int kEvents = 360;  // three seconds of a pen drag
constexpr char kTargetTitle[] = "Input Benchmark Target";

std::vector<test::TestWindow> launchWindows(int others) {
  test::X11Display::shared();
  std::vector<test::TestWindow> windows;
  auto launch = [&](const test::TestWindowOptions& options) {
    auto window = test::TestWindow::launch(options);
    if (!window) {
      std::fprintf(stderr, "bench_input: %s\n", window.error().c_str());
      std::abort();
    }
    windows.push_back(std::move(*window));
  };
  // The others in a grid on the left, the target alone on the right.
  for (int i = 0; i < others; ++i) {
    launch({.title = "Other " + std::to_string(i),
            .width = 80,
            .height = 60,
            .position = std::pair{10 + (i % 8) * 100, 10 + (i / 8) * 90}});
  }
  launch({.title = kTargetTitle, .width = 480, .height = 360, .position = std::pair{1000, 300}});
  return windows;
}

nlohmann::json pointerMove(std::uint64_t sequence, int step) {
  // A circle through the window, one turn a second.
  const double angle = 2 * M_PI * step / kEventsPerSecond;
  return {{"type", "pointer_input"},
          {"session_id", "bench"},
          {"sequence", std::to_string(sequence)},
          {"x", static_cast<int>(32767 + 20000 * std::cos(angle))},
          {"y", static_cast<int>(32767 + 20000 * std::sin(angle))}};
}

void BM_PointerMovesAt120Hz(benchmark::State& state) {
  const int others = static_cast<int>(state.range(0));
  auto windows = launchWindows(others);
  auto logger = std::make_shared<bench::QuietLogger>();
  auto accessibility = std::make_shared<platform::x11::X11AccessibilityPermissionProbe>(logger);
  const PermissionGate gate(
      std::make_shared<platform::x11::X11ScreenRecordingPermissionProbe>(logger), accessibility);
  auto discovery = std::make_shared<WindowDiscoveryService>(
      gate, std::make_shared<platform::x11::X11WindowSource>(),
      static_cast<std::int32_t>(::getpid()),
      std::make_shared<platform::x11::X11WindowBinder>(accessibility));
  auto listed = discovery->discover();
  std::string id;
  if (listed) {
    for (const auto& descriptor : *listed) {
      // Listed as "application — title".
      if (descriptor.title.ends_with(kTargetTitle)) id = descriptor.id;
    }
  }
  if (id.empty()) {
    state.SkipWithError("the target window is not listed");
    return;
  }
  for (auto _ : state) {
    InputInjectionService input(
        gate, discovery, std::make_shared<platform::x11::X11InputInjector>(logger), id, "bench");
    if (!input.activateTarget()) {
      state.SkipWithError("the target window could not be focused");
      return;
    }
    std::vector<double> handleMs;
    std::vector<double> addedMs;
    std::size_t failures = 0;
    std::size_t mostWaiting = 0;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kEventsPerSecond);
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now() + std::chrono::milliseconds(20);
    for (int i = 0; i < kEvents; ++i) {
      const auto due = start + i * interval;
      std::this_thread::sleep_until(due);
      const auto begun = Clock::now();
      // Events due by now that this one is still ahead of: the queue behind it.
      const auto behind = static_cast<std::size_t>((begun - due) / interval);
      mostWaiting = std::max(mostWaiting, behind);
      if (!input.handle(pointerMove(static_cast<std::uint64_t>(i) + 1, i))) ++failures;
      const auto done = Clock::now();
      handleMs.push_back(std::chrono::duration<double, std::milli>(done - begun).count());
      addedMs.push_back(std::chrono::duration<double, std::milli>(done - due).count());
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    state.counters["host_cpu_ms_per_event"] = 1000.0 * cpu / kEvents;
    state.counters["handle_p50_ms"] = percentile(handleMs, 0.5);
    state.counters["handle_p99_ms"] = percentile(handleMs, 0.99);
    state.counters["added_latency_p50_ms"] = percentile(addedMs, 0.5);
    state.counters["added_latency_p99_ms"] = percentile(addedMs, 0.99);
    state.counters["most_waiting"] = static_cast<double>(mostWaiting);
    state.counters["failed"] = static_cast<double>(failures);
  }
}
BENCHMARK(BM_PointerMovesAt120Hz)
    ->Arg(5)
    ->Arg(20)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tw::host

BENCHMARK_MAIN();
