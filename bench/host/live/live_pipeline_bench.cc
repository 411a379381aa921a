// The whole live pipeline under Xvfb: tw-test-window (animated or idle) -> X11 capture ->
// encoder consumer (FFmpeg libx264) -> frame sink -> core live host -> QUIC -> the test
// tablet client, in a private network namespace. Reports, per size:
//   draw_p50_ms / draw_p99_ms
//                     the whole path: the window's drawing, as a second X client sees its
//                     damage -> the client holds the whole frame that shows it
//   p50_ms / p99_ms   captured -> the client holds the whole frame
//                     (the frame's presentation time is the capture's steady-clock time)
//   fps               frames the client received per second
//   host_cpu_ms_frame host CPU per received frame (process CPU minus the client's thread)
// and, in the same run on the same window, ffmpeg x11grab -> libx264 ultrafast/zerolatency
// 6 Mbit/s as a user would run it: ffmpeg_cpu_ms_frame and the ratio of the two. The
// resolution-update run asks for two rows less than the 1080p window and then has the window
// put back to its size from the desktop, so that every frame is scaled on its way: its
// host_cpu_ms_frame compares with the plain 1080p run's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <functional>
#include <thread>

#include "bench/bench_measures.h"
#include "bench/host/x11_damage_watcher.h"
#include "host/app/live_platform.h"
#include "host/kit/live/sequential_live_video_host.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "tests/bridge/test_config.h"
#include "tests/host/live/live_session_fakes.h"
#include "tests/security/test_certificates.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"
#include "tests/support/x11_client.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_test_window.h"

namespace {

using tw::bench::percentile;

using namespace tw;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 47'871;

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct RunFigures {
  std::vector<double> latenciesMs;
  std::vector<double> drawLatenciesMs;
  double seconds = 0;
  double hostCpuSeconds = 0;
  bool ok = false;
};

class NullLogger final : public host::HostLogging {
 public:
  void info(std::string_view) override {}
  void error(std::string_view message) override {
    std::fprintf(stderr, "[host] %.*s\n", static_cast<int>(message.size()), message.data());
  }
};

asio::awaitable<void> session(asio::io_context& io, const security::testing::TestCertificate& cert,
                              std::string title, bool idle, std::chrono::milliseconds span,
                              bench::DamageWatcher* drawings, std::uint32_t resizeWidth,
                              std::uint32_t resizeHeight, const std::function<void()>& afterResize,
                              RunFigures& out) {
  std::optional<test::TestClient> client;
  for (int attempt = 0; attempt < 50 && !client; ++attempt) {
    test::TestClientOptions options;
    options.certificate = cert;
    auto made = co_await test::TestClient::connect(
        io, test::ipv4_address(test::kHostAddress, kPort), options, 500ms);
    if (made) {
      client.emplace(std::move(*made));
    } else {
      asio::steady_timer timer(io, 50ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  if (!client) co_return;
  auto ready = co_await client->read_ready_markers();
  if (!ready) co_return;
  auto& control = client->channel(protocol::Channel::Control);
  protocol::Message hello = protocol::ConnectionHello{protocol::EndpointRole::Client};
  auto step1 = co_await control.send(std::move(hello));
  if (!step1) co_return;
  auto step2 = co_await control.receive();
  if (!step2) co_return;
  protocol::Message offer = protocol::CapabilityOffer{
      {1},
      {{protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
      {protocol::InputKind::Pointer, protocol::InputKind::Scroll, protocol::InputKind::Keyboard}};
  auto step3 = co_await control.send(std::move(offer));
  if (!step3) co_return;
  auto step4 = co_await control.receive();
  if (!step4) co_return;
  protocol::Message request = protocol::WindowListRequest{1};
  auto step5 = co_await control.send(std::move(request));
  if (!step5) co_return;
  auto list = co_await control.receive();
  if (!list) co_return;
  const auto* windows = std::get_if<protocol::WindowList>(&*list);
  if (windows == nullptr) co_return;
  // Listed as the application's name, a dash and the window's title.
  const auto found = std::ranges::find_if(windows->windows, [&](const protocol::WindowRef& w) {
    return w.title.ends_with(" \u2014 " + title);
  });
  if (found == windows->windows.end()) co_return;
  protocol::Message select = protocol::SelectWindow{2, found->id};
  auto step6 = co_await control.send(std::move(select));
  if (!step6) co_return;
  auto step7 = co_await control.receive();
  if (!step7) co_return;
  const auto* selected = std::get_if<protocol::WindowSelected>(&*step7);
  if (selected == nullptr) co_return;
  if (afterResize) {
    // Two rows less than the window: the host resizes the window to it and asks the
    // capture for that resolution; the desktop then puts the window back, the capture keeps
    // the asked resolution, and every frame is scaled.
    protocol::Message resize = protocol::Resize{selected->session_id, resizeWidth, resizeHeight};
    auto sent = co_await client->channel(protocol::for_message(resize)).send(std::move(resize));
    if (!sent) co_return;
    asio::steady_timer settle(io, 300ms);
    co_await settle.async_wait(asio::use_awaitable);
    afterResize();
  }

  if (idle) {
    // Nothing changes in the window: whatever the host spends now is the idle cost.
    asio::steady_timer settle(io, 500ms);
    co_await settle.async_wait(asio::use_awaitable);
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double clientCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    asio::steady_timer timer(io, span);
    co_await timer.async_wait(asio::use_awaitable);
    out.seconds = static_cast<double>(span.count()) / 1000.0;
    out.hostCpuSeconds = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) -
                         (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - clientCpu);
    out.ok = true;
    client->close(0);
    co_return;
  }
  auto& video = client->channel(protocol::Channel::Video);
  // The first frames include the first key frame and the encoder's start; measure after.
  const auto warmUpEnd = Clock::now() + 500ms;
  bool measuring = false;
  Clock::time_point start;
  double startCpu = 0;
  double startClientCpu = 0;
  for (;;) {
    auto message = co_await video.receive();
    if (!message) co_return;
    const auto now = Clock::now();
    const auto* frame = std::get_if<protocol::VideoFrame>(&*message);
    if (frame == nullptr) continue;
    // The drawings this frame shows: all up to its capture; the first of them started the wait.
    const Clock::time_point captured{std::chrono::microseconds(frame->presentation_time_us)};
    const auto drawn = drawings ? drawings->take(captured) : std::nullopt;
    if (!measuring) {
      if (now < warmUpEnd) continue;
      measuring = true;
      start = now;
      startCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      startClientCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      continue;
    }
    const auto nowUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    out.latenciesMs.push_back(
        static_cast<double>(nowUs - static_cast<std::int64_t>(frame->presentation_time_us)) /
        1000.0);
    if (drawn) {
      out.drawLatenciesMs.push_back(
          std::chrono::duration<double, std::milli>(now - *drawn).count());
    }
    if (now - start >= span) break;
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.hostCpuSeconds = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu) -
                       (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - startClientCpu);
  out.ok = true;
  client->close(0);
}

// CPU seconds ffmpeg spends grabbing and encoding the window's region for `span`.
double ffmpegCpuSeconds(int x, int y, int width, int height, std::chrono::milliseconds span,
                        int& frames) {
  const std::string display = test::X11Display::shared().name();
  const std::string input = display + "+" + std::to_string(x) + "," + std::to_string(y);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string seconds = std::to_string(static_cast<double>(span.count()) / 1000.0);
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate",
           "60", "-video_size", size.c_str(), "-i", input.c_str(), "-t", seconds.c_str(), "-c:v",
           "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-b:v", "6M", "-f", "null",
           "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  frames = static_cast<int>(60 * span.count() / 1000);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runPipeline(benchmark::State& state, int width, int height, bool animate,
                 bool resolutionUpdate = false) {
  if (auto entered = test::enter_private_network(); !entered) {
    state.SkipWithError(entered.error().c_str());
    return;
  }
  test::X11Display::shared();
  const std::string title = "Tellwind Bench " + std::to_string(width) + "x" +
                            std::to_string(height) + (animate ? " animated" : " idle") +
                            (resolutionUpdate ? " scaled" : "");
  auto window = test::TestWindow::launch(
      {.title = title, .width = width, .height = height, .position = {{0, 0}}, .animate = animate});
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  const auto certificate = security::testing::make_client_certificate();
  bridge::testing::ConfigParts parts;
  parts.local_bind = "10.77.0.1:" + std::to_string(kPort);
  parts.client_pin = certificate.pin.to_hex();
  const std::string document = bridge::testing::config_document(parts);
  auto logger = std::make_shared<NullLogger>();
  auto probe = std::make_shared<host::testing::FixedProbe>(true);
  auto encoders = std::make_shared<platform::ffmpeg::FfmpegSessionFactory>(
      host::VideoEncoderBackend::software, *logger);
  host::SequentialLiveVideoHost host(std::vector<std::uint8_t>(document.begin(), document.end()),
                                     host::PermissionGate(probe, probe),
                                     app::x11LivePlatform(logger, probe, encoders));
  std::thread runner([&] { host.run(); });

  const auto span = std::chrono::milliseconds(state.range(0));
  std::optional<bench::DamageWatcher> drawings;
  if (animate) drawings.emplace(window->window());
  std::function<void()> afterResize;
  if (resolutionUpdate) {
    afterResize = [&] {
      test::X11TestClient desktop;
      desktop.resize(window->window(), width, height);
    };
  }
  RunFigures figures;
  for (auto _ : state) {
    asio::io_context io;
    asio::co_spawn(io,
                   session(io, certificate, title, !animate, span, drawings ? &*drawings : nullptr,
                           static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height - 2), afterResize, figures),
                   asio::detached);
    io.run();
  }
  host.stop();
  runner.join();
  if (!animate && figures.ok) {
    state.counters["idle_core_percent"] = 100.0 * figures.hostCpuSeconds / figures.seconds;
    int ffmpegFrames = 0;
    const double ffmpegCpu = ffmpegCpuSeconds(0, 0, width, height, span, ffmpegFrames);
    state.counters["ffmpeg_core_percent"] = 100.0 * ffmpegCpu / figures.seconds;
    state.counters["cpu_ratio"] = figures.hostCpuSeconds / ffmpegCpu;
  } else if (animate && figures.ok && !figures.latenciesMs.empty()) {
    const double frames = static_cast<double>(figures.latenciesMs.size());
    state.counters["draw_p50_ms"] = percentile(figures.drawLatenciesMs, 0.5);
    state.counters["draw_p99_ms"] = percentile(figures.drawLatenciesMs, 0.99);
    state.counters["p50_ms"] = percentile(figures.latenciesMs, 0.5);
    state.counters["p99_ms"] = percentile(figures.latenciesMs, 0.99);
    state.counters["fps"] = frames / figures.seconds;
    state.counters["host_cpu_ms_frame"] = 1000.0 * figures.hostCpuSeconds / frames;
    int ffmpegFrames = 0;
    const double ffmpegCpu = ffmpegCpuSeconds(0, 0, width, height, span, ffmpegFrames);
    state.counters["ffmpeg_cpu_ms_frame"] = 1000.0 * ffmpegCpu / ffmpegFrames;
    state.counters["cpu_ratio"] =
        (1000.0 * figures.hostCpuSeconds / frames) / (1000.0 * ffmpegCpu / ffmpegFrames);
  } else {
    state.SkipWithError("the session did not run");
  }
}

void BM_LivePipeline720pAnimated(benchmark::State& state) { runPipeline(state, 1280, 720, true); }
void BM_LivePipeline1080pAnimated(benchmark::State& state) { runPipeline(state, 1920, 1080, true); }

void BM_LivePipeline720pIdle(benchmark::State& state) { runPipeline(state, 1280, 720, false); }
void BM_LivePipeline1080pResolutionUpdate(benchmark::State& state) {
  runPipeline(state, 1920, 1080, true, true);
}

BENCHMARK(BM_LivePipeline720pAnimated)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePipeline1080pAnimated)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePipeline720pIdle)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePipeline1080pResolutionUpdate)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
