// Sessions back to back: the sequential host with the real core library behind it (discovery,
// capture, encoder, injector and resizer are fakes) and the test tablet client, in a private
// network namespace. The tablet runs whole sessions (connect, hello, capabilities, window
// list, selection, end of session, close) one after another without any pause, as a tablet
// does that switches windows through a new connection. Reports:
//   sessions_per_minute   whole sessions served per minute
//   next_p50_ms / p99_ms  the tablet's SessionEnded of one session -> its ConnectionAccepted
//                         of the next (closing, the host's pause between runs, the next
//                         listener, the handshake and the three channels)
//   failed                sessions that did not complete (0 expected)
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <thread>

#include "bench/bench_measures.h"
#include "host/kit/live/sequential_live_video_host.h"
#include "tests/bridge/test_config.h"
#include "tests/host/live/live_session_fakes.h"
#include "tests/security/test_certificates.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"

namespace {

using namespace tw;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 47'873;

struct TurnoverFigures {
  std::vector<double> nextSessionMs;
  int completed = 0;
  int failed = 0;
};

asio::awaitable<std::optional<protocol::Message>> request(transport::MessageChannel& control,
                                                          protocol::Message message) {
  auto sent = co_await control.send(std::move(message));
  if (!sent) co_return std::nullopt;
  auto answer = co_await control.receive();
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

// One whole session; the time its ConnectionAccepted arrived, or nullopt when it failed.
asio::awaitable<std::optional<Clock::time_point>> wholeSession(
    asio::io_context& io, const security::testing::TestCertificate& certificate,
    std::optional<Clock::time_point>& ended) {
  test::TestClientOptions options;
  options.certificate = certificate;
  auto client = co_await test::TestClient::connect(
      io, test::ipv4_address(test::kHostAddress, kPort), options, 10s);
  if (!client) co_return std::nullopt;
  auto ready = co_await client->read_ready_markers(5s);
  if (!ready) co_return std::nullopt;
  auto& control = client->channel(protocol::Channel::Control);
  // Messages are named first: GCC 12 destroys owning temporaries in a co_await twice.
  protocol::Message hello = protocol::ConnectionHello{protocol::EndpointRole::Client};
  auto accepted = co_await request(control, std::move(hello));
  if (!accepted || !std::holds_alternative<protocol::ConnectionAccepted>(*accepted)) {
    co_return std::nullopt;
  }
  const Clock::time_point acceptedAt = Clock::now();
  protocol::Message offer = protocol::CapabilityOffer{
      {1},
      {{protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
      {protocol::InputKind::Pointer, protocol::InputKind::Scroll, protocol::InputKind::Keyboard}};
  auto selected = co_await request(control, std::move(offer));
  if (!selected) co_return std::nullopt;
  protocol::Message listRequest = protocol::WindowListRequest{1};
  auto list = co_await request(control, std::move(listRequest));
  if (!list || !std::holds_alternative<protocol::WindowList>(*list)) co_return std::nullopt;
  protocol::Message select = protocol::SelectWindow{2, "x11-v1:w1"};
  auto window = co_await request(control, std::move(select));
  const auto* confirmation = window ? std::get_if<protocol::WindowSelected>(&*window) : nullptr;
  if (confirmation == nullptr) co_return std::nullopt;
  protocol::Message end =
      protocol::EndSession{confirmation->session_id, protocol::SessionEndReason::Reason0};
  auto sessionEnded = co_await request(control, std::move(end));
  if (!sessionEnded || !std::holds_alternative<protocol::SessionEnded>(*sessionEnded)) {
    co_return std::nullopt;
  }
  ended = Clock::now();
  client->close(0);
  co_return acceptedAt;
}

asio::awaitable<void> sessions(asio::io_context& io,
                               const security::testing::TestCertificate& certificate, int count,
                               TurnoverFigures& out) {
  std::optional<Clock::time_point> lastEnded;
  for (int i = 0; i < count; ++i) {
    const std::optional<Clock::time_point> previousEnd = lastEnded;
    lastEnded.reset();
    const auto accepted = co_await wholeSession(io, certificate, lastEnded);
    if (!accepted || !lastEnded) {
      ++out.failed;
      continue;
    }
    ++out.completed;
    if (previousEnd) {
      out.nextSessionMs.push_back(
          std::chrono::duration<double, std::milli>(*accepted - *previousEnd).count());
    }
  }
}

void BM_LiveSessionsBackToBack(benchmark::State& state) {
  if (auto entered = test::enter_private_network(); !entered) {
    state.SkipWithError(entered.error().c_str());
    return;
  }
  const auto certificate = security::testing::make_client_certificate();
  bridge::testing::ConfigParts parts;
  parts.local_bind = "10.77.0.1:" + std::to_string(kPort);
  parts.client_pin = certificate.pin.to_hex();
  const std::string document = bridge::testing::config_document(parts);
  auto discovery = std::make_shared<host::testing::FakeDiscovery>();
  auto capture = std::make_shared<host::testing::FakeCapture>();
  auto encoders = std::make_shared<host::testing::FakeEncoders>();
  auto injector = std::make_shared<host::testing::FakeInjector>();
  auto resizer = std::make_shared<host::testing::FakeResizer>();
  host::SequentialLiveVideoHost host(host::SequentialLiveVideoHost::sessionFactory(
      [bytes = std::vector<std::uint8_t>(document.begin(), document.end())]()
          -> std::expected<std::vector<std::uint8_t>, host::LiveSessionError> { return bytes; },
      host::testing::grantedGate(),
      [&](const host::PermissionGate&) {
        return host::LivePlatformServices{discovery, capture, encoders, injector, resizer};
      },
      std::make_shared<host::LiveSessionIDRegistry>(), std::make_shared<bench::QuietLogger>()));
  std::thread runner([&] { host.run(); });

  const int count = static_cast<int>(state.range(0));
  TurnoverFigures figures;
  double seconds = 0;
  for (auto _ : state) {
    asio::io_context io;
    const auto start = Clock::now();
    asio::co_spawn(io, sessions(io, certificate, count, figures), asio::detached);
    io.run();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  host.stop();
  runner.join();
  if (figures.completed == 0) {
    state.SkipWithError("no session completed");
    return;
  }
  state.counters["sessions_per_minute"] = 60.0 * figures.completed / seconds;
  state.counters["next_p50_ms"] = bench::percentile(figures.nextSessionMs, 0.5);
  state.counters["next_p99_ms"] = bench::percentile(figures.nextSessionMs, 0.99);
  state.counters["failed"] = figures.failed;
}

BENCHMARK(BM_LiveSessionsBackToBack)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
