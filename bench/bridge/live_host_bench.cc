// video_frame commands through tw_live_host_send to the test client, end to end: JSON and
// Base64 decoding, validation, the media queue, the worker's checks and the video channel.
// The application's thread also runs the client, so process CPU time covers the
// application, the worker and the client. Compare with bench_quic_transport's
// BM_FramedVideoFrames, which sends the same frames directly on a MessageChannel.
#include <benchmark/benchmark.h>
#include <time.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge/base64.h"
#include "core/security/host_credentials.h"
#include "core/transport/socket_address.h"
#include "tellwind/tellwind.h"
#include "tests/security/test_certificates.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"

namespace {

using namespace tw;
using namespace std::chrono_literals;

constexpr std::size_t kBatchBytes = 64 * 1024 * 1024;
constexpr std::size_t kFramesInFlight = 3;
constexpr protocol::Uint128 kNoSession{};
// The smallest well-formed avcC: one SPS, one PPS.
const protocol::Bytes kAvcConfig{0x01, 0x42, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                                 0x42, 0x00, 0x1F, 0x01, 0x00, 0x02, 0x68, 0xCE};

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::uint32_t send(std::uint64_t host, const std::string& command) {
  return tw_live_host_send(host, reinterpret_cast<const std::uint8_t*>(command.data()),
                           command.size());
}

std::string hex128(protocol::Uint128 session) {
  char out[33];
  std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(session.high),
                static_cast<unsigned long long>(session.low));
  return out;
}

// A live host with one connected client and an active, configured session.
struct LiveLink {
  asio::io_context io;
  std::uint64_t host = 0;
  std::optional<test::TestClient> client;
  protocol::Uint128 session = kNoSession;

  ~LiveLink() {
    if (host != 0) tw_live_host_destroy(host);
  }

  // One handler of the client's side; a runtime that ran out of work is restarted first.
  void turn() {
    if (io.stopped()) io.restart();
    io.run_one();
  }

  // Runs the client's side for `duration` (poll never waits, so the caller must).
  void pause(std::chrono::milliseconds duration) {
    bool fired = false;
    asio::steady_timer timer(io, duration);
    timer.async_wait([&](const asio::error_code&) { fired = true; });
    while (!fired) turn();
  }

  // Polls channel 0 until an event arrives, letting the client's connection run meanwhile.
  std::optional<std::string> next_event() {
    std::string buffer(4096, '\0');
    for (int i = 0; i < 5000; ++i) {
      alignas(8) std::uint64_t length = 0;
      const auto status = tw_live_host_poll(host, 0, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                            buffer.size(), &length);
      if (status == TW_LIVE_OK) return buffer.substr(0, length);
      if (status != TW_LIVE_NO_EVENT) return std::nullopt;
      pause(1ms);
    }
    return std::nullopt;
  }

  template <class Body>
  bool drive(Body body) {
    bool done = false;
    bool ok = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr error, bool result) {
      done = true;
      ok = !error && result;
    });
    while (!done) turn();
    return ok;
  }

  bool open() {
    auto credentials = security::generate_host_credentials();
    if (!credentials) return false;
    const auto client_certificate = security::testing::make_client_certificate();
    const std::string config =
        R"({"local_bind":"10.77.0.1:0","codec":"h264","certificate_der_base64":")" +
        bridge::encode_base64(credentials->certificate_der) + R"(","private_key_der_base64":")" +
        bridge::encode_base64(credentials->private_key_der) + R"(","host_pin":")" +
        credentials->pin.to_hex() + R"(","client_pin":")" + client_certificate.pin.to_hex() +
        R"("})";
    if (tw_live_host_create(reinterpret_cast<const std::uint8_t*>(config.data()), config.size(),
                            &host) != TW_LIVE_OK ||
        tw_live_host_start(host) != TW_LIVE_OK) {
      return false;
    }
    const auto listening = next_event();
    const std::string prefix = R"({"local_address":")";
    if (!listening || !listening->starts_with(prefix)) return false;
    const auto end = listening->find('"', prefix.size());
    const auto address =
        transport::parse_socket_address(listening->substr(prefix.size(), end - prefix.size()));
    if (!address) return false;

    test::TestClientOptions options;
    options.certificate = client_certificate;
    const bool connected = drive([&]() -> asio::awaitable<bool> {
      auto connecting = co_await test::TestClient::connect(io, *address, options);
      if (!connecting) co_return false;
      auto ready = co_await connecting->read_ready_markers();
      if (!ready) co_return false;
      client.emplace(std::move(*connecting));
      co_return true;
    });
    if (!connected || next_event() != R"({"type":"connected"})") return false;

    auto exchange = [&](protocol::Message message) {
      return drive([&]() -> asio::awaitable<bool> {
        auto& control = client->channel(protocol::Channel::Control);
        auto sent = co_await control.send(std::move(message));
        if (!sent) co_return false;
        auto reply = co_await control.receive();
        co_return reply.has_value();
      });
    };
    auto tell = [&](protocol::Message message) {
      return drive([&]() -> asio::awaitable<bool> {
        auto sent = co_await client->channel(protocol::Channel::Control).send(std::move(message));
        co_return sent.has_value();
      });
    };
    using protocol::InputKind;
    if (!exchange(protocol::ConnectionHello{}) ||
        !exchange(protocol::CapabilityOffer{
            {1},
            {{protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
            {InputKind::Pointer, InputKind::Scroll, InputKind::Keyboard}}) ||
        !tell(protocol::WindowListRequest{1}) || !next_event()) {
      return false;
    }
    if (send(host,
             R"({"type":"window_list","request_id":"1","windows":[{"id":"w","title":"W"}]})") !=
            TW_LIVE_OK ||
        !drive([&]() -> asio::awaitable<bool> {
          auto list = co_await client->channel(protocol::Channel::Control).receive();
          co_return list.has_value();
        }) ||
        !tell(protocol::SelectWindow{2, "w"})) {
      return false;
    }
    const auto select = next_event();
    const std::string key = R"("session_id":")";
    if (!select || select->find(key) == std::string::npos) return false;
    const std::string hex = select->substr(select->find(key) + key.size(), 32);
    session = {std::stoull(hex.substr(0, 16), nullptr, 16),
               std::stoull(hex.substr(16), nullptr, 16)};
    const std::string selected = R"({"type":"window_selected","request_id":"2","session_id":")" +
                                 hex + R"(","window":{"id":"w","title":"W"}})";
    const std::string configured =
        R"({"type":"video_config","session_id":")" + hex +
        R"(","codec":"h264","width":1920,"height":1080,"data_base64":")" +
        bridge::encode_base64(kAvcConfig) + R"("})";
    return send(host, selected) == TW_LIVE_OK && send(host, configured) == TW_LIVE_OK &&
           drive([&]() -> asio::awaitable<bool> {
             auto ok = co_await client->channel(protocol::Channel::Control).receive();
             auto config = co_await client->channel(protocol::Channel::Video).receive();
             co_return ok.has_value() && config.has_value();
           });
  }
};

// One video_frame command whose sequence and presentation time are patched in place: fixed
// width decimal digits (leading zeros are allowed in commands).
struct FrameCommand {
  std::string document;
  std::size_t sequence_at = 0;
  std::size_t time_at = 0;

  FrameCommand(protocol::Uint128 session, std::size_t size) {
    protocol::Bytes data(size, 0x42);
    const auto nal = static_cast<std::uint32_t>(size - 4);
    data[0] = static_cast<std::uint8_t>(nal >> 24);
    data[1] = static_cast<std::uint8_t>(nal >> 16);
    data[2] = static_cast<std::uint8_t>(nal >> 8);
    data[3] = static_cast<std::uint8_t>(nal);
    const std::string digits(20, '0');
    document = R"({"type":"video_frame","session_id":")" + hex128(session) + R"(","sequence":")" +
               digits + R"(","presentation_time_us":")" + digits +
               R"(","key_frame":true,"data_base64":")" + bridge::encode_base64(data) + R"("})";
    // Located by their keys: the session id's hex digits hold a run of zeros too, and
    // patching those turned every frame into one for an unknown session.
    sequence_at = value_at(R"("sequence":")");
    time_at = value_at(R"("presentation_time_us":")");
  }

  std::size_t value_at(std::string_view key) const { return document.find(key) + key.size(); }

  void number(std::uint64_t sequence) {
    write(sequence_at, sequence);
    write(time_at, sequence * 16'666);
  }

  void write(std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 20; ++i) {
      document[at + 19 - i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
};

void BM_LiveHostVideoFrames(benchmark::State& state) {
  if (auto entered = test::enter_private_network(); !entered) {
    state.SkipWithError(entered.error().c_str());
    return;
  }
  LiveLink link;
  if (!link.open()) {
    state.SkipWithError("session setup failed");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = std::max<std::size_t>(1, kBatchBytes / size);
  FrameCommand command(link.session, size);
  std::uint64_t sequence = 0;
  std::size_t total_frames = 0;
  std::size_t busy = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = cpu_seconds();
    bool received_all = false;
    bool failed = false;
    std::size_t received_frames = 0;
    asio::co_spawn(
        link.io,
        [&]() -> asio::awaitable<void> {
          auto& channel = link.client->channel(protocol::Channel::Video);
          for (std::size_t i = 0; i < count && !failed; ++i) {
            auto received = co_await channel.receive();
            if (!received) failed = true;
            ++received_frames;
          }
        },
        [&](std::exception_ptr) { received_all = true; });
    for (std::size_t i = 0; i < count && !failed; ++i) {
      // Paced like an application that knows the pipeline's depth (the media queue's two
      // frames and the one the worker is sending): a send refused as busy has decoded the
      // whole command for nothing, and that is the application's cost, not the path's.
      while (i - received_frames >= kFramesInFlight && !received_all) link.turn();
      command.number(++sequence);
      for (;;) {
        const std::uint32_t status = send(link.host, command.document);
        if (status == TW_LIVE_OK) break;
        if (status != TW_LIVE_BUSY) {
          failed = true;
          break;
        }
        // The media queue holds two frames and empties only as the worker sends: retry once the
        // client has taken another frame. Retrying after every client packet instead decoded the
        // same command dozens of times per frame, and waiting for the next packet alone could wait
        // forever once the run had ended. If the run ends, the client's receive fails and ends the
        // wait.
        ++busy;
        const std::size_t seen = received_frames;
        while (received_frames == seen && !received_all) link.turn();
        if (failed) break;
      }
    }
    while (!received_all) link.turn();
    if (failed) {
      state.SkipWithError("a send or receive failed");
      return;
    }
    cpu += cpu_seconds() - cpu_start;
    total_frames += count;
  }
  const std::size_t total_bytes = total_frames * size;
  state.SetItemsProcessed(static_cast<std::int64_t>(total_frames));
  state.SetBytesProcessed(static_cast<std::int64_t>(total_bytes));
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(total_frames), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = cpu * 1e6 / static_cast<double>(total_frames);
  state.counters["cpu_s_per_GB"] = cpu / (static_cast<double>(total_bytes) / 1e9);
  state.counters["busy_retries"] = static_cast<double>(busy);
}

BENCHMARK(BM_LiveHostVideoFrames)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
