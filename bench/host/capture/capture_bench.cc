// Capture of one X11 window under Xvfb: damage-to-frame latency and CPU per frame of the
// capture stream beside a plain xcb_shm_get_image of the same window, and the cost of an
// idle window. The window is tw-test-window, redrawing its moving pattern at 60 fps.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_measures.h"
#include "bench/host/x11_damage_watcher.h"
#include "host/platform/x11/capture/x11_capture_stream.h"
#include "host/platform/x11/common/x11_connection.h"
#include "host/platform/x11/common/x11_reply.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_test_window.h"

namespace tw::platform::x11 {
namespace {

using tw::bench::percentile;
using tw::bench::processCpuSeconds;

using Clock = std::chrono::steady_clock;

// utime + stime of another process, in seconds.
double otherCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name inside the parentheses may itself hold spaces or ')', so fields are split
  // only after the last ')'; close + 2 skips the ") " that follows it. An unreadable file leaves
  // the text empty and the function returns 0.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size()) {
    const auto next = text.find(' ', at);
    fields.push_back(text.substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  // fields[0] is the process state, so fields[11] and fields[12] are utime and stime in clock
  // ticks; dividing by the tick rate gives seconds, e.g. 250 + 50 ticks at 100 per second is 3 s.
  // A line with too few fields returns 0.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

test::TestWindow launchWindow(int width, int height, bool animate) {
  test::X11Display::shared();
  auto window = test::TestWindow::launch({.title = "Benchmark",
                                          .width = width,
                                          .height = height,
                                          .position = std::pair{0, 0},
                                          .animate = animate});
  // A window that cannot launch aborts the whole process, because this helper returns a window
  // rather than a status the benchmark could skip on.
  if (!window) {
    std::fprintf(stderr, "bench_capture: %s\n", window.error().c_str());
    std::abort();
  }
  return std::move(*window);
}

// Args are width and height. Each iteration builds a fresh stream, waits for kFrames frames or 30
// s, and reports counters from that one run.
void BM_CaptureStreamLatency(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  auto window = launchWindow(width, height, true);
  tw::bench::DamageWatcher watcher(window.window());
  constexpr std::size_t kFrames = 300;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> latencies;
    std::size_t frames = 0;
    X11CaptureSettings settings;
    settings.showsCursor = false;
    X11CaptureStream stream(
        window.window(),
        [&](host::CaptureStreamEvent event) {
          // The delivery time is taken before the event is filtered or the lock is taken, so
          // waiting on the mutex is not counted as latency.
          const auto delivered = Clock::now();
          if (event.kind != host::CaptureStreamEvent::Kind::frame) return;
          // When the watcher yields a damage time, the latency is delivery minus that time; frames
          // without one are counted but add no latency sample.
          const auto damaged = watcher.take(delivered);
          // The mutex guards frames and latencies, which the callback writes and the benchmark
          // thread waits on and reads.
          std::lock_guard lock(mutex);
          ++frames;
          // The first frame waits for a whole image on purpose; it is not a damage latency.
          if (damaged && frames > 1) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(delivered - *damaged).count());
          }
          done.notify_all();
        },
        settings);
    // Both CPU samples are taken before start(), so stream setup counts toward the per-frame CPU
    // of this process and of the X server.
    const double cpuBefore = processCpuSeconds();
    const double serverBefore = otherCpuSeconds(test::X11Display::shared().serverPid());
    const auto started = Clock::now();
    if (!stream.start()) {
      state.SkipWithError("stream did not start");
      return;
    }
    stream.beginDelivery();
    {
      std::unique_lock lock(mutex);
      // The predicate stops the wait at kFrames; after 30 s the wait ends anyway and the counters
      // report however many frames arrived.
      done.wait_for(lock, std::chrono::seconds(30), [&] { return frames >= kFrames; });
    }
    (void)stream.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const double server = otherCpuSeconds(test::X11Display::shared().serverPid()) - serverBefore;
    // Counters are read under the same lock the callback takes.
    std::lock_guard lock(mutex);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = static_cast<double>(frames) / seconds;
    state.counters["latency_p50_ms"] = percentile(latencies, 0.5);
    state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
    // CPU is spread over every delivered frame, e.g. 1.5 s for 300 frames is 5 ms per frame.
    state.counters["host_cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(frames);
    state.counters["xvfb_cpu_ms_per_frame"] = 1000.0 * server / static_cast<double>(frames);
    state.counters["shm"] = stream.statistics().usesShm ? 1 : 0;
  }
}
// One iteration is enough because each run already measures kFrames frames itself.
BENCHMARK(BM_CaptureStreamLatency)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same window read with nothing but a plain xcb_shm_get_image of its composite pixmap.
void BM_PlainShmGetImage(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  auto window = launchWindow(width, height, true);
  auto connection = std::move(*X11Connection::open());
  xcb_connection_t* c = connection->get();
  // The Composite version is queried before the other Composite requests; only its reply is freed,
  // its contents are not used.
  free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  // Automatic redirection keeps the window shown while its contents go to an off-screen pixmap,
  // which the next request names so it can be read.
  xcb_composite_redirect_window(c, window.window(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, window.window(), pixmap);
  // Four bytes per pixel: 1920 by 1080 needs 8,294,400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // The memfd is sized to one image, mapped here and attached to the server, so each ShmGetImage
  // writes its pixels into this mapping.
  const int fd = memfd_create("bench", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    state.SkipWithError("no shared memory");
    return;
  }
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  xcb_shm_attach_fd(c, segment, fd, 0);
  // The sync makes the server handle the attach before the timed loop, so the first iteration does
  // not pay for it.
  connection->sync();
  for (auto _ : state) {
    // Each iteration is a full round trip: the request, then a blocking wait for its reply. The
    // plane mask ~0u asks for every plane, in Z pixmap format at offset 0 of the segment.
    auto reply = fetchReply(c, xcb_shm_get_image_reply,
                            xcb_shm_get_image(c, pixmap, 0, 0, static_cast<std::uint16_t>(width),
                                              static_cast<std::uint16_t>(height), ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0));
    if (!reply) {
      state.SkipWithError("ShmGetImage failed");
      break;
    }
    // One byte from the middle of the image is read through a volatile pointer, so the
    // shared-memory read is not optimised away.
    benchmark::DoNotOptimize(static_cast<volatile std::uint8_t*>(memory)[bytes / 2]);
  }
  xcb_shm_detach(c, segment);
  xcb_free_pixmap(c, pixmap);
  // The sync lets the server finish detaching before the mapping is removed.
  connection->sync();
  munmap(memory, bytes);
}
BENCHMARK(BM_PlainShmGetImage)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// A still window for 10 s: after its first frame the stream should sleep.
void BM_IdleWindowCpu(benchmark::State& state) {
  // The window does not animate, so after its first frame it produces no damage.
  auto window = launchWindow(1920, 1080, false);
  for (auto _ : state) {
    std::atomic<std::size_t> frames{0};
    // Every event kind is counted here, not only frames.
    X11CaptureStream stream(window.window(), [&](host::CaptureStreamEvent) { ++frames; });
    if (!stream.start()) {
      state.SkipWithError("stream did not start");
      return;
    }
    stream.beginDelivery();
    // Past the first frame, then 10 s of nothing.
    while (frames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // CPU is measured only over the 10 s sleep, so it is what the process spends while the window
    // stays still.
    const double cpuBefore = processCpuSeconds();
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    (void)stream.stop();
    // E.g. 0.05 s of CPU over 10 s is 0.5 percent of one core.
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / seconds;
    // The first event is subtracted, so any later event shows up here.
    state.counters["frames_after_first"] = static_cast<double>(frames.load() - 1);
  }
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tw::platform::x11

BENCHMARK_MAIN();
