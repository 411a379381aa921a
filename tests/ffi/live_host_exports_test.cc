/*
 * Drives the exported live-host C functions through their raw ABI: create from a config document,
 * start, stop, send a JSON document, poll for an event, destroy. The tests fix which argument
 * faults are reported before the handle is examined and that a failed create never writes its
 * output slot. They also cover the status each call returns in the created, running, stopped and
 * destroyed states, the cap on live hosts, and that racing calls on one handle yield only statuses
 * a race can explain. The state test enters a private network namespace so the started host's
 * address exists.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tellwind/tellwind.h"
#include "tests/bridge/test_config.h"
#include "tests/support/network_namespace.h"

namespace {

using tw::bridge::testing::config_document;

// A video frame document, accepted while running; kError is a well-formed document that gives
// WRONG_STATE outside the running state.
const std::string kFrame =
    R"({"type":"video_frame","session_id":"00000000000000000000000000000001","sequence":"1","presentation_time_us":"1","key_frame":true,"data_base64":"AAAAAWU="})";
const std::string kError = R"({"type":"error","code":"internal"})";

// Views the string's bytes in place; valid only while the string lives and unchanged.
const std::uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::uint32_t send(std::uint64_t handle, const std::string& doc) {
  return tw_live_host_send(handle, bytes_of(doc), doc.size());
}

// The config is built once for all calls; EXPECT rather than ASSERT, since the helper must return
// a value, so a failed create yields 0.
std::uint64_t create() {
  static const std::string kConfig = config_document();
  std::uint64_t handle = 0;
  EXPECT_EQ(tw_live_host_create(bytes_of(kConfig), kConfig.size(), &handle), TW_LIVE_OK);
  EXPECT_NE(handle, 0u);
  return handle;
}

TEST(LiveHostExports, VersionIsOne) { EXPECT_EQ(tw_live_host_abi_version(), 1u); }

TEST(LiveHostExports, CreateRejectsBadArgumentsAndLeavesTheSlotAlone) {
  const std::string config = config_document();
  // Eight-aligned storage: offset 0 gives an aligned slot, offset 4 a misaligned one.
  alignas(8) std::array<std::uint8_t, 16> slot_bytes{};
  auto* slot = reinterpret_cast<std::uint64_t*>(slot_bytes.data());
  auto* misaligned = reinterpret_cast<std::uint64_t*>(slot_bytes.data() + 4);
  std::string oversized = config;
  // Pads the config with spaces to exactly one byte past TW_LIVE_MAX_CONFIG_LEN.
  oversized.append(TW_LIVE_MAX_CONFIG_LEN + 1 - oversized.size(), ' ');
  std::string overlapping = config + std::string(16, ' ');
  // Eight bytes into the padded copy, rounded down to a multiple of 8, gives an aligned slot
  // inside the config: data at 0x1003 gives 0x100B, rounded to 0x1008.
  auto* inside = reinterpret_cast<std::uint64_t*>(
      (reinterpret_cast<std::uintptr_t>(overlapping.data()) + 8) & ~std::uintptr_t{7});

  struct Case {
    const char* why;
    const std::uint8_t* config;
    std::size_t len;
    std::uint64_t* out;
  };
  // Length 0 is refused even with a valid pointer; dropping the last byte gives a document create
  // refuses, also reported as INVALID_ARGUMENT.
  const std::vector<Case> cases{
      {"null slot", bytes_of(config), config.size(), nullptr},
      {"misaligned slot", bytes_of(config), config.size(), misaligned},
      {"null config with length", nullptr, std::size_t{5}, slot},
      {"length with top bit", bytes_of(config), std::size_t{1} << 63, slot},
      {"slot inside the config", bytes_of(overlapping), overlapping.size(), inside},
      {"length 0", bytes_of(config), std::size_t{0}, slot},
      {"null config, length 0", nullptr, std::size_t{0}, slot},
      {"above 131072 bytes", bytes_of(oversized), oversized.size(), slot},
      {"rejected document", bytes_of(config), config.size() - 1, slot},
  };
  // The slot is preset to 0xAB before each call, so a changed value would show a failed create
  // wrote to it.
  for (const auto& c : cases) {
    *slot = 0xAB;
    EXPECT_EQ(tw_live_host_create(c.config, c.len, c.out), TW_LIVE_INVALID_ARGUMENT) << c.why;
    EXPECT_EQ(*slot, 0xABu) << c.why;
  }
}

TEST(LiveHostExports, StatusTableOfEachState) {
  // A started host must stay up, listening for a client that never comes, so that its
  // media queue fills: its address has to exist.
  if (auto entered = tw::test::enter_private_network(); !entered) GTEST_SKIP() << entered.error();
  // created
  std::uint64_t host = create();
  EXPECT_EQ(send(host, kError), TW_LIVE_WRONG_STATE);
  // A malformed document is INVALID_ARGUMENT in any state, while a well-formed one reports the
  // state problem.
  EXPECT_EQ(send(host, "{}"), TW_LIVE_INVALID_ARGUMENT);
  // Preset to 9 to show that a poll with no event writes 0.
  alignas(8) std::uint64_t len = 9;
  EXPECT_EQ(tw_live_host_poll(host, 0, nullptr, 0, &len), TW_LIVE_NO_EVENT);
  EXPECT_EQ(len, 0u);
  // running
  EXPECT_EQ(tw_live_host_start(host), TW_LIVE_OK);
  EXPECT_EQ(tw_live_host_start(host), TW_LIVE_WRONG_STATE);
  // No client drains the queue, so two frames fit and the third is refused as BUSY.
  EXPECT_EQ(send(host, kFrame), TW_LIVE_OK);
  EXPECT_EQ(send(host, kFrame), TW_LIVE_OK);
  EXPECT_EQ(send(host, kFrame), TW_LIVE_BUSY);
  EXPECT_EQ(send(host, "{}"), TW_LIVE_INVALID_ARGUMENT);
  // stopped
  EXPECT_EQ(tw_live_host_stop(host), TW_LIVE_OK);
  // Stop is repeatable, and a stopped host cannot be started again.
  EXPECT_EQ(tw_live_host_stop(host), TW_LIVE_OK);
  EXPECT_EQ(tw_live_host_start(host), TW_LIVE_WRONG_STATE);
  EXPECT_EQ(send(host, kError), TW_LIVE_WRONG_STATE);
  EXPECT_EQ(tw_live_host_poll(host, 1, nullptr, 0, &len), TW_LIVE_NO_EVENT);
  // destroyed
  EXPECT_EQ(tw_live_host_destroy(host), TW_LIVE_OK);
  // After destroy the handle is invalid for every call, destroy included.
  EXPECT_EQ(tw_live_host_destroy(host), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(tw_live_host_start(host), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(send(host, kError), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(tw_live_host_poll(host, 0, nullptr, 0, &len), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(tw_live_host_stop(host), TW_LIVE_INVALID_HANDLE);

  // Stopping straight from the created state also leaves the host unable to start.
  std::uint64_t stopped_first = create();
  EXPECT_EQ(tw_live_host_stop(stopped_first), TW_LIVE_OK);
  EXPECT_EQ(tw_live_host_start(stopped_first), TW_LIVE_WRONG_STATE);
  EXPECT_EQ(tw_live_host_destroy(stopped_first), TW_LIVE_OK);
}

TEST(LiveHostExports, HandleZeroAndArgumentFaultsComeFirst) {
  alignas(8) std::array<std::uint8_t, 32> buffer{};
  // out_len sits in the middle of the aligned buffer, so passing the whole buffer overlaps it.
  auto* len = reinterpret_cast<std::uint64_t*>(buffer.data() + 16);
  EXPECT_EQ(tw_live_host_start(0), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(tw_live_host_stop(0), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(tw_live_host_destroy(0), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(send(0, kError), TW_LIVE_INVALID_HANDLE);
  EXPECT_EQ(tw_live_host_poll(0, 0, nullptr, 0, len), TW_LIVE_INVALID_HANDLE);

  // Argument faults are reported before the handle is looked at.
  EXPECT_EQ(tw_live_host_send(0, nullptr, 4), TW_LIVE_INVALID_ARGUMENT);
  // A zero-length document is refused, unlike create's rule for empty buffers elsewhere.
  EXPECT_EQ(tw_live_host_send(0, bytes_of(kError), 0), TW_LIVE_INVALID_ARGUMENT);
  EXPECT_EQ(tw_live_host_send(0, bytes_of(kError), TW_LIVE_MAX_DOCUMENT_LEN + 1),
            TW_LIVE_INVALID_ARGUMENT);
  EXPECT_EQ(tw_live_host_poll(0, 0, nullptr, 0, nullptr), TW_LIVE_INVALID_ARGUMENT);
  // A misaligned out_len.
  EXPECT_EQ(
      tw_live_host_poll(0, 0, nullptr, 0, reinterpret_cast<std::uint64_t*>(buffer.data() + 4)),
      TW_LIVE_INVALID_ARGUMENT);
  EXPECT_EQ(tw_live_host_poll(0, 0, buffer.data(), buffer.size(), len), TW_LIVE_INVALID_ARGUMENT)
      << "buffer overlapping out_len";
  // A null buffer is allowed only with capacity 0.
  EXPECT_EQ(tw_live_host_poll(0, 0, nullptr, 1, len), TW_LIVE_INVALID_ARGUMENT);
  EXPECT_EQ(tw_live_host_poll(0, 0, buffer.data(), TW_LIVE_MAX_DOCUMENT_LEN + 1, len),
            TW_LIVE_INVALID_ARGUMENT);

  std::uint64_t host = create();
  // The second argument accepts only 0 and 1; anything else is refused even for a live handle.
  EXPECT_EQ(tw_live_host_poll(host, 2, buffer.data(), 16, len), TW_LIVE_INVALID_ARGUMENT);
  EXPECT_EQ(tw_live_host_poll(host, 0xFFFFFFFF, buffer.data(), 16, len), TW_LIVE_INVALID_ARGUMENT);
  EXPECT_EQ(tw_live_host_destroy(host), TW_LIVE_OK);
}

// With 64 hosts alive the 65th create is BUSY, an invalid config still gives INVALID_ARGUMENT and
// leaves handle at 0, and destroying one host frees room for another.
TEST(LiveHostExports, AtMostSixtyFourLiveHosts) {
  std::vector<std::uint64_t> hosts;
  for (int i = 0; i < 64; ++i) hosts.push_back(create());
  const std::string config = config_document();
  std::uint64_t handle = 0;
  EXPECT_EQ(tw_live_host_create(bytes_of(config), config.size(), &handle), TW_LIVE_BUSY);
  EXPECT_EQ(tw_live_host_create(bytes_of(config), config.size() - 1, &handle),
            TW_LIVE_INVALID_ARGUMENT);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(tw_live_host_destroy(hosts.back()), TW_LIVE_OK);
  hosts.pop_back();
  hosts.push_back(create());
  for (std::uint64_t host : hosts) EXPECT_EQ(tw_live_host_destroy(host), TW_LIVE_OK);
}

// Four threads released together by go: one polls, one sends, one stops at iteration 100 and one
// destroys at iteration 150; once destroy lands the others may see INVALID_HANDLE.
TEST(LiveHostExports, ConcurrentCallsOnOneHandle) {
  std::uint64_t host = create();
  ASSERT_EQ(tw_live_host_start(host), TW_LIVE_OK);
  std::atomic<bool> go{false};
  std::atomic<int> unexpected{0};
  auto worker = [&](int role) {
    while (!go) std::this_thread::yield();
    alignas(8) std::uint64_t len = 0;
    std::array<std::uint8_t, 256> buffer{};
    for (int i = 0; i < 200; ++i) {
      std::uint32_t status = 0;
      switch (role) {
        case 0:
          // The run may have reported "listening" or, without its address, a bind failure.
          status = tw_live_host_poll(host, i % 2, buffer.data(), buffer.size(), &len);
          if (status != TW_LIVE_OK && status != TW_LIVE_NO_EVENT &&
              status != TW_LIVE_INVALID_HANDLE) {
            ++unexpected;
          }
          break;
        case 1:
          status = send(host, i % 2 ? kFrame : kError);
          if (status != TW_LIVE_OK && status != TW_LIVE_BUSY && status != TW_LIVE_WRONG_STATE &&
              status != TW_LIVE_INVALID_HANDLE) {
            ++unexpected;
          }
          break;
        case 2:
          if (i == 100) {
            status = tw_live_host_stop(host);
            if (status != TW_LIVE_OK && status != TW_LIVE_INVALID_HANDLE) ++unexpected;
          }
          break;
        case 3:
          if (i == 150) {
            status = tw_live_host_destroy(host);
            // Only this thread destroys, so its destroy must succeed.
            if (status != TW_LIVE_OK) ++unexpected;
          }
          break;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int role = 0; role < 4; ++role) threads.emplace_back(worker, role);
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected, 0);
  // The worker already destroyed the host, so the handle is now invalid.
  EXPECT_EQ(tw_live_host_destroy(host), TW_LIVE_INVALID_HANDLE);
}

}  // namespace
