// One live connection inside a private network namespace: the host sends
// VideoFrame messages to the test client as fast as flow control allows,
// beside the same bytes written raw on one stream without framing. Host and
// client share one thread, so CPU seconds cover both ends.
#include <benchmark/benchmark.h>
#include <time.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <optional>

#include "core/security/tls_config.h"
#include "core/transport/quic_host.h"
#include "tests/security/test_certificates.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"

namespace {

using namespace tw;
using namespace std::chrono_literals;

// Bytes each iteration aims to move; the frame count is this divided by the frame size, so 100 KiB
// frames give 655 per iteration and 1 MiB frames give 64.
constexpr std::size_t kBatchBytes = 64 * 1024 * 1024;

// The process CPU clock counts every thread of the process; seconds and nanoseconds are folded
// into one double.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the runtime until `done`; keep-alive timers keep it from running dry.
void run_until(asio::io_context& io, const bool& done) {
  while (!done) io.run_one();
}

// Members are destroyed in reverse order, so client, server and host go before io; all three stay
// empty until open succeeds.
struct Link {
  asio::io_context io;
  std::optional<transport::QuicHost> host;
  std::optional<transport::AuthenticatedConnection> server;
  std::optional<test::TestClient> client;

  // Runs one coroutine on io that binds the host, awaits accept and connect together, then the
  // client's ready markers; server and client are stored only after every step succeeds, so the
  // return value reports success.
  bool open() {
    auto host_certificate = security::testing::make_host_certificate();
    auto client_certificate = security::testing::make_client_certificate();
    auto tls = security::host_tls_config(host_certificate.certificate_der,
                                         host_certificate.private_key_der, host_certificate.pin,
                                         client_certificate.pin);
    if (!tls) return false;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          using namespace asio::experimental::awaitable_operators;
          auto bound =
              transport::QuicHost::bind(io, test::ipv4_address(test::kHostAddress, 0), *tls);
          if (!bound) co_return;
          host.emplace(std::move(*bound));
          test::TestClientOptions options;
          options.certificate = client_certificate;
          auto [accepted, connected] = co_await (
              host->accept() && test::TestClient::connect(io, host->local_addr().value(), options));
          if (!accepted || !connected) co_return;
          auto ready = co_await connected->read_ready_markers();
          if (!ready) co_return;
          server.emplace(std::move(*accepted));
          client.emplace(std::move(*connected));
        },
        [&](std::exception_ptr) { done = true; });
    run_until(io, done);
    return server.has_value() && client.has_value();
  }
};

// presentation_time_us grows by 16'666 per sequence, so sequence 3 gives 49'998. The first four
// bytes hold size minus 4, big-endian: size 102400 stores 102396 as 00 01 8F FC.
protocol::Message video_frame(std::size_t size, std::uint64_t sequence) {
  protocol::VideoFrame frame;
  frame.session_id = {0, 1};
  frame.sequence = sequence;
  frame.presentation_time_us = sequence * 16'666;
  frame.data.assign(size, 0x42);
  const auto nal = static_cast<std::uint32_t>(size - 4);
  frame.data[0] = static_cast<std::uint8_t>(nal >> 24);
  frame.data[1] = static_cast<std::uint8_t>(nal >> 16);
  frame.data[2] = static_cast<std::uint8_t>(nal >> 8);
  frame.data[3] = static_cast<std::uint8_t>(nal);
  return frame;
}

// Totals are over all iterations; frames_per_s is divided by measured wall time because of
// UseRealTime, and cpu_s_per_GB divides CPU seconds by decimal gigabytes, e.g. 1.2 s over 10
// iterations of 655 × 102400 bytes (0.67 GB) gives about 1.79.
void report(benchmark::State& state, std::size_t frames, std::size_t bytes, double cpu) {
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_s_per_GB"] = cpu / (static_cast<double>(bytes) / 1e9);
}

void BM_FramedVideoFrames(benchmark::State& state) {
  // Each benchmark run enters the private network and makes its own Link; either failing skips the
  // run with a message.
  if (auto entered = test::enter_private_network(); !entered) {
    state.SkipWithError(entered.error().c_str());
    return;
  }
  Link link;
  if (!link.open()) {
    state.SkipWithError("connection setup failed");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = std::max<std::size_t>(1, kBatchBytes / size);
  std::vector<protocol::Message> frames;
  // Built once, outside timing, with sequences 1 to 4, and cycled by i % 4 in the send loop.
  for (std::size_t i = 0; i < 4; ++i) frames.push_back(video_frame(size, i + 1));
  std::size_t total_frames = 0;
  std::size_t total_bytes = 0;
  double cpu = 0;
  // Sender and receiver are separate coroutines on the one io; the shared failed flag ends both
  // loops early.
  for (auto _ : state) {
    const double cpu_start = cpu_seconds();
    bool sent_all = false;
    bool received_all = false;
    bool failed = false;
    asio::co_spawn(
        link.io,
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < count && !failed; ++i) {
            // Each send gets a message of its own, as a live host hands over every
            // encoded frame in a fresh buffer and as the raw case below writes a
            // fresh buffer each time.
            protocol::Message message = frames[i % frames.size()];
            auto sent = co_await link.server->video().send(std::move(message));
            if (!sent) failed = true;
          }
        },
        [&](std::exception_ptr) { sent_all = true; });
    asio::co_spawn(
        link.io,
        [&]() -> asio::awaitable<void> {
          auto& channel = link.client->channel(protocol::Channel::Video);
          for (std::size_t i = 0; i < count && !failed; ++i) {
            auto received = co_await channel.receive();
            if (!received) failed = true;
          }
        },
        [&](std::exception_ptr) { received_all = true; });
    // While waiting for either flag the io runs both coroutines, so the receiver keeps reading
    // while sends finish.
    run_until(link.io, sent_all);
    run_until(link.io, received_all);
    if (failed) {
      state.SkipWithError("a send or receive failed");
      return;
    }
    // Taken after both ends finish, so it covers the host's sends and the client's receives
    // together.
    cpu += cpu_seconds() - cpu_start;
    total_frames += count;
    total_bytes += count * size;
  }
  report(state, total_frames, total_bytes, cpu);
}

void BM_RawStream(benchmark::State& state) {
  if (auto entered = test::enter_private_network(); !entered) {
    state.SkipWithError(entered.error().c_str());
    return;
  }
  Link link;
  if (!link.open()) {
    state.SkipWithError("connection setup failed");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = std::max<std::size_t>(1, kBatchBytes / size);
  // Writes go straight to the connection, on the stream ids the video channel uses at each end, so
  // both benchmarks move the same bytes over the same stream, with and without framing.
  const auto conn = link.server->quic();
  const std::int64_t host_stream = link.server->video().stream_id();
  const std::int64_t client_stream = link.client->channel(protocol::Channel::Video).stream_id();
  std::size_t total_chunks = 0;
  std::size_t total_bytes = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = cpu_seconds();
    bool sent_all = false;
    bool received_all = false;
    bool failed = false;
    asio::co_spawn(
        link.io,
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < count && !failed; ++i) {
            // A fresh buffer per write, as a framed send allocates its frame.
            std::vector<std::uint8_t> bytes(size, 0x42);
            auto status = co_await conn->write(host_stream, std::move(bytes), std::nullopt);
            if (status != transport::IoStatus::Ok) failed = true;
          }
        },
        [&](std::exception_ptr) { sent_all = true; });
    asio::co_spawn(
        link.io,
        [&]() -> asio::awaitable<void> {
          auto& client_conn = link.client->connection();
          // One buffer is reused for every read, and each read_exact asks for exactly one chunk of
          // size bytes.
          std::vector<std::uint8_t> buffer(size);
          for (std::size_t i = 0; i < count && !failed; ++i) {
            auto status = co_await client_conn.read_exact(client_stream, buffer, std::nullopt);
            if (status != transport::IoStatus::Ok) failed = true;
          }
        },
        [&](std::exception_ptr) { received_all = true; });
    run_until(link.io, sent_all);
    run_until(link.io, received_all);
    if (failed) {
      state.SkipWithError("a write or read failed");
      return;
    }
    cpu += cpu_seconds() - cpu_start;
    total_chunks += count;
    total_bytes += count * size;
  }
  report(state, total_chunks, total_bytes, cpu);
}

// Both benchmarks run at 100 KiB and 1 MiB; UseRealTime makes times and rates wall time, while CPU
// use is reported through cpu_s_per_GB.
BENCHMARK(BM_FramedVideoFrames)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawStream)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
