// The viewer session's pure parts: reconnect back-off, the status-line figures, address and
// pin parsing, and the host's key table as the session sees it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "client/session/reconnect_backoff.h"
#include "client/session/supported_keys.h"
#include "client/session/terminal_text.h"
#include "client/session/viewer_session.h"
#include "client/session/viewer_statistics.h"

namespace tw::client {
namespace {

using namespace std::chrono_literals;

// A window title from the host reaches the terminal with its control characters written out:
// no escape sequence of the host's choosing is ever interpreted by the user's terminal.
TEST(TerminalText, WritesOutEveryControlCharacter) {
  const struct {
    std::string_view title;
    std::string_view printed;
  } cases[] = {
      {"Editor \xE2\x80\x94 notes.txt", "Editor \xE2\x80\x94 notes.txt"},
      {"\x1B]0;pwned\x07\x1B[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
      {"line\nnext\rback\tTab\x7F", "line\\x0anext\\x0dback\\x09Tab\\x7f"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"csi \xC2\x9B"
       "31m and nbsp \xC2\xA0",
       "csi \\u009b31m and nbsp \xC2\xA0"},
      {"C:\\path", "C:\\\\path"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.title), c.printed) << c.printed;
}

TEST(ReconnectBackoff, GrowsByTheFactorUpToTheLongestAndStopsAfterTheAttempts) {
  const ReconnectBackoff backoff{.first = 500ms, .longest = 30s, .factor = 2, .attempts = 0};
  const struct {
    unsigned attempt;
    std::chrono::milliseconds delay;
  } cases[] = {{0, 500ms}, {1, 1s}, {2, 2s}, {5, 16s}, {6, 30s}, {7, 30s}, {4'000'000'000u, 30s}};
  for (const auto& c : cases) {
    EXPECT_EQ(reconnectDelay(backoff, c.attempt), c.delay) << "attempt " << c.attempt;
  }

  const ReconnectBackoff limited{.first = 100ms, .longest = 1s, .factor = 3, .attempts = 3};
  EXPECT_EQ(reconnectDelay(limited, 0), 100ms);
  EXPECT_EQ(reconnectDelay(limited, 2), 900ms);
  EXPECT_EQ(reconnectDelay(limited, 3), std::nullopt);

  // A factor of 1 (or 0) keeps the first wait; a longest below the first is the first.
  EXPECT_EQ(reconnectDelay({.first = 700ms, .longest = 30s, .factor = 1}, 9), 700ms);
  EXPECT_EQ(reconnectDelay({.first = 700ms, .longest = 30s, .factor = 0}, 9), 700ms);
  EXPECT_EQ(reconnectDelay({.first = 2s, .longest = 1s, .factor = 2}, 3), 2s);
}

TEST(ReconnectBackoff, SteadyClockWakesEarlyOnStop) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(steadyReconnectClock()->waitFor(1h, stop.get_token()));
  EXPECT_TRUE(steadyReconnectClock()->waitFor(0ms, std::stop_source().get_token()));
}

using Clock = std::chrono::steady_clock;

TEST(ViewerStatistics, RatesOverTheLastSecond) {
  ViewerStatisticsWindow window;
  const Clock::time_point start{10s};
  // 30 frames of 1,000 bytes, 1/30 s apart, then 15 more at half the rate.
  for (int i = 0; i < 30; ++i) window.add(start + i * 33'333us, 0, 1'000);
  auto figures = window.at(start + 999ms);
  EXPECT_NEAR(figures.framesPerSecond, 30, 0.01);
  EXPECT_NEAR(figures.bitsPerSecond, 240'000, 1);
  for (int i = 0; i < 15; ++i) window.add(start + 1s + i * 66'666us, 0, 2'000);
  figures = window.at(start + 1s + 14 * 66'666us);
  // The last second still holds the two frames of the first run at 933 and 967 ms.
  EXPECT_NEAR(figures.framesPerSecond, 17, 0.01);
  EXPECT_NEAR(figures.bitsPerSecond, (2 * 1'000 + 15 * 2'000) * 8, 1);
  EXPECT_EQ(figures.frames, 45u);
  EXPECT_EQ(figures.bytes, 60'000u);
  // Nothing arrived for over a second: no rate, the totals stay.
  figures = window.at(start + 5s);
  EXPECT_EQ(figures.framesPerSecond, 0);
  EXPECT_EQ(figures.bitsPerSecond, 0);
  EXPECT_EQ(figures.frames, 45u);
}

TEST(ViewerStatistics, LatencyOnlyWithASharedClockAndJitterAlways) {
  const Clock::time_point start{100s};
  const std::uint64_t startUs = 100'000'000;
  // Same clock: each frame arrives 20 ms after its presentation time, except one at 50 ms.
  ViewerStatisticsWindow shared;
  for (std::uint64_t i = 0; i < 10; ++i) {
    const auto delay = i == 5 ? 50ms : 20ms;
    shared.add(start + i * 40ms + delay, startUs + i * 40'000, 100);
  }
  auto figures = shared.at(start + 400ms);
  ASSERT_TRUE(figures.latencyMilliseconds.has_value());
  EXPECT_NEAR(*figures.latencyMilliseconds, 23, 0.01);
  // The late frame's gap is 30 ms too long, the next one 30 ms too short: 60 over 9 gaps.
  EXPECT_NEAR(figures.jitterMilliseconds, 60.0 / 9, 0.01);

  // Another machine's clock: offsets of hours (or negative) say nothing about latency.
  for (const std::uint64_t base : {startUs + 7'200'000'000ull, startUs - 99'000'000ull}) {
    ViewerStatisticsWindow foreign;
    for (std::uint64_t i = 0; i < 10; ++i) foreign.add(start + i * 40ms, base + i * 40'000, 100);
    figures = foreign.at(start + 400ms);
    EXPECT_FALSE(figures.latencyMilliseconds.has_value()) << base;
    EXPECT_NEAR(figures.jitterMilliseconds, 0, 0.001);
  }
}

TEST(ViewerAddresses, HostAddressAndPin) {
  const auto v4 = parseHostAddress("10.77.0.1:4433");
  ASSERT_TRUE(v4.has_value());
  const auto* in = reinterpret_cast<const sockaddr_in*>(&*v4);
  EXPECT_EQ(in->sin_family, AF_INET);
  EXPECT_EQ(ntohs(in->sin_port), 4433);
  EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x0A4D0001u);
  const auto v6 = parseHostAddress("[fe80::1]:65535");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->ss_family, AF_INET6);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(&*v6)->sin6_port), 65535);
  for (const char* bad : {"", "10.77.0.1", "10.77.0.1:", "10.77.0.1:0", "10.77.0.1:65536",
                          "10.77.0.1:44x", "host.example:443", "[fe80::1]443",
                          "[fe80::1]:", "fe80::1:443", "10.77.0.1:+443", "10.77.0.1:-1"}) {
    EXPECT_FALSE(parseHostAddress(bad).has_value()) << bad;
  }

  const std::string hex = "00ff10A0" + std::string(56, 'b');
  const auto pin = parseHostPin(hex);
  ASSERT_TRUE(pin.has_value());
  EXPECT_EQ((*pin)[0], 0x00);
  EXPECT_EQ((*pin)[1], 0xFF);
  EXPECT_EQ((*pin)[3], 0xA0);
  EXPECT_EQ((*pin)[31], 0xBB);
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'),
                                 "+" + std::string(63, 'a'), std::string(62, 'a') + " a"}) {
    EXPECT_FALSE(parseHostPin(bad).has_value()) << bad;
  }
}

TEST(SupportedKeys, TheHostsTable) {
  // Letters, digits, Enter, the arrows and the modifiers are injected; usage 0, the keys
  // beyond the table (F13, Application, keypad) and anything above the keyboard page are not.
  for (const std::uint16_t usage : {4, 29, 30, 39, 40, 41, 42, 43, 44, 79, 82, 224, 231}) {
    EXPECT_TRUE(isSupportedKey(usage)) << usage;
  }
  for (const std::uint16_t usage : {0, 1, 3, 0x65, 0x68, 0x59, 232, 255, 256, 0xFFFF}) {
    EXPECT_FALSE(isSupportedKey(usage)) << usage;
  }
  int supported = 0;
  for (int usage = 0; usage <= 0xFFFF; ++usage) {
    supported += isSupportedKey(static_cast<std::uint16_t>(usage)) ? 1 : 0;
  }
  EXPECT_EQ(supported, 77);
}

}  // namespace
}  // namespace tw::client
