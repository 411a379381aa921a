/*
 * Tests LiveHostTransport against an export table whose functions are captureless lambdas reaching
 * a ScriptedLiveHost through the global script pointer. The script returns queued statuses, hands
 * out queued poll documents and records each call, sent document and polled channel. The tests
 * cover creation checks, stop and destroy order, send retries with a fake clock and polling on
 * channels 0 and 1. A final test runs the real library.
 */
#include "host/kit/live/live_host_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/kit/live/live_json.h"
#include "tellwind/tellwind.h"
#include "tests/host/live/live_test_support.h"

namespace tw::host {
namespace {

using testing::FakeLiveClock;
using namespace std::chrono_literals;

// A live host of the core library played by a script: statuses to return, events to
// hand out, and a record of every call.
struct ScriptedLiveHost {
  // Reported ABI version. The transport refuses to create when this is 2 and accepts 1.
  std::uint32_t abi = 1;
  std::uint32_t createStatus = 0;
  std::uint32_t startStatus = 0;
  // Each send pops one status from the front. Once the queue is empty, every send returns 0 and is
  // accepted.
  std::deque<std::uint32_t> sendStatuses;  // then 0
  struct Poll {
    std::uint32_t status;
    std::string document;
  };
  // Each poll pops one entry. Once the queue is empty, poll returns 1 with length 0, which the
  // transport turns into an empty optional.
  std::deque<Poll> polls;  // then 1
  std::vector<std::string> calls;
  std::vector<std::string> sent;
  std::vector<std::uint32_t> polledChannels;
  FakeLiveClock* clock = nullptr;
};

// The lambdas cannot capture, so this pointer is the only route to the current test's script.
// SetUp sets it and TearDown clears it.
ScriptedLiveHost* script = nullptr;

LiveHostExports scriptedExports() {
  return LiveHostExports{
      .abiVersion = [] { return script->abi; },
      .create =
          [](const std::uint8_t*, std::size_t, std::uint64_t* handle) {
            script->calls.push_back("create");
            // The handle is written only on success, which is why later calls read "start 42",
            // "stop 42" and "destroy 42".
            if (script->createStatus == 0) *handle = 42;
            return script->createStatus;
          },
      .start =
          [](std::uint64_t handle) {
            script->calls.push_back("start " + std::to_string(handle));
            return script->startStatus;
          },
      .send =
          [](std::uint64_t, const std::uint8_t* data, std::size_t length) {
            script->calls.push_back("send");
            std::uint32_t status = 0;
            if (!script->sendStatuses.empty()) {
              status = script->sendStatuses.front();
              script->sendStatuses.pop_front();
            }
            // Only accepted sends land in sent, so a document retried twice after status 6 still
            // appears once.
            if (status == 0) script->sent.emplace_back(reinterpret_cast<const char*>(data), length);
            return status;
          },
      .poll = [](std::uint64_t, std::uint32_t channel, std::uint8_t* buffer, std::size_t capacity,
                 std::uint64_t* length) -> std::uint32_t {
        script->polledChannels.push_back(channel);
        if (script->polls.empty()) {
          *length = 0;
          return 1;
        }
        auto next = script->polls.front();
        script->polls.pop_front();
        *length = next.document.size();
        // Mimics a too-small buffer: it reports the needed length with status 2 and copies
        // nothing.
        if (next.status == 0 && next.document.size() > capacity) return 2;
        if (next.status == 0) std::memcpy(buffer, next.document.data(), next.document.size());
        return next.status;
      },
      .stop =
          [](std::uint64_t handle) {
            script->calls.push_back("stop " + std::to_string(handle));
            return 0u;
          },
      .destroy =
          [](std::uint64_t handle) {
            script->calls.push_back("destroy " + std::to_string(handle));
            return 0u;
          },
  };
}

class LiveHostTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { script = &host_; }
  void TearDown() override { script = nullptr; }

  std::unique_ptr<LiveHostTransport> make() {
    // Returns nullptr when creation fails, after the EXPECT has already recorded the failure.
    auto made = LiveHostTransport::create(bytes_, clock_, scriptedExports());
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }

  ScriptedLiveHost host_;
  std::shared_ptr<FakeLiveClock> clock_ = std::make_shared<FakeLiveClock>();
  // Ten '{' bytes. The scripted create ignores its input, so the content only matters for the size
  // check.
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(10, '{');
};

TEST_F(LiveHostTransportTest, ConstructionFailsAsInvalidConfiguration) {
  host_.abi = 2;
  EXPECT_EQ(LiveHostTransport::create(bytes_, clock_, scriptedExports()).error(),
            LiveVideoHostError::invalidConfiguration);
  host_.abi = 1;
  // 131 073 is one byte over 128 KiB. The transport rejects it before calling create, so calls
  // stays empty.
  const std::vector<std::uint8_t> oversized(131'073, ' ');
  EXPECT_EQ(LiveHostTransport::create(oversized, clock_, scriptedExports()).error(),
            LiveVideoHostError::invalidConfiguration);
  EXPECT_TRUE(host_.calls.empty()) << "an oversized document never reaches the library";
  // A nonzero create status is reported as invalidConfiguration, and with no handle there is no
  // stop or destroy.
  host_.createStatus = 3;
  EXPECT_EQ(LiveHostTransport::create(bytes_, clock_, scriptedExports()).error(),
            LiveVideoHostError::invalidConfiguration);
  // Nothing was created, so nothing is stopped or destroyed.
  EXPECT_EQ(host_.calls, std::vector<std::string>{"create"});
}

TEST_F(LiveHostTransportTest, ReleaseStopsAndDestroysAndStopKeepsTheHandle) {
  auto transport = make();
  // A failed start leaves the handle held. Both explicit stops reach the library, and the reset
  // then stops once more and destroys.
  host_.startStatus = 5;
  EXPECT_EQ(transport->start().error(), LiveSessionError(LiveVideoHostError::transportFailed));
  transport->stop();
  transport->stop();
  transport.reset();
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"create", "start 42", "stop 42", "stop 42",
                                                   "stop 42", "destroy 42"}));
}

TEST_F(LiveHostTransportTest, SendRetriesAFullQueueFor100Milliseconds) {
  auto transport = make();
  // Two status-6 refusals cost two sleeps on the fake clock before the third attempt is accepted.
  host_.sendStatuses = {6, 6, 0};
  ASSERT_TRUE(transport->send(LiveDictionary{{"type", "session_ended"}}).has_value());
  EXPECT_EQ(host_.sent, std::vector<std::string>{R"({"type":"session_ended"})"});
  EXPECT_EQ(clock_->sleeps(), 2);

  // With status 6 forever, send keeps retrying until at least 100 ms of fake time has passed. The
  // bounds show it stops within 3 ms after that.
  host_.sendStatuses = std::deque<std::uint32_t>(1000, 6);
  const auto before = clock_->elapsed();
  EXPECT_EQ(transport->send(LiveDictionary{{"type", "x"}}).error(),
            LiveSessionError(LiveVideoHostError::transportFailed));
  const auto waited = clock_->elapsed() - before;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 103ms);

  // Any other refusal fails at once, without waiting.
  for (std::uint32_t status : {3u, 4u, 5u, 7u}) {
    host_.sendStatuses = {status};
    const int sleeps = clock_->sleeps();
    EXPECT_EQ(transport->send(LiveDictionary{{"type", "x"}}).error(),
              LiveSessionError(LiveVideoHostError::transportFailed));
    EXPECT_EQ(clock_->sleeps(), sleeps) << status;
  }
  // sendVideoFrame retries status 6 the same way and sends the same bytes as the dictionary route.
  const LiveVideoFrameCommand frame{.sessionID = "s", .data = {}};
  host_.sendStatuses = {6, 0};
  ASSERT_TRUE(transport->sendVideoFrame(frame).has_value());
  EXPECT_EQ(host_.sent.back(), writeLiveDocument(videoFrameDictionary(frame)).value());
}

TEST_F(LiveHostTransportTest, WriterFailureSendsNothing) {
  auto transport = make();
  // "\xFF" is not valid UTF-8, so writing fails and send is never called.
  EXPECT_EQ(transport->send(LiveDictionary{{"type", "\xFF"}}).error(),
            LiveSessionError(LiveJSONError::unwritableDocument));
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(LiveHostTransportTest, PollReadsOneObjectPerCallFromItsChannel) {
  auto transport = make();
  host_.polls = {{0, R"({"type":"connected"})"},
                 {0, R"({"type":"pointer_input","x":1})"},
                 {0, "[1]"},
                 {0, "{\"type\":"},
                 {0, std::string(70'000, ' ')},
                 {7, ""}};
  auto connected = transport->poll();
  ASSERT_TRUE(connected.has_value() && connected->has_value());
  EXPECT_EQ((**connected)["type"], "connected");
  auto input = transport->pollInput();
  ASSERT_TRUE(input.has_value() && input->has_value());
  EXPECT_EQ((**input)["x"], 1);
  // "[1]" parses but is not an object, so poll reports transportFailed rather than a JSON error.
  EXPECT_EQ(transport->poll().error(), LiveSessionError(LiveVideoHostError::transportFailed));
  // A truncated object is a read error, unlike the refusals around it.
  EXPECT_EQ(transport->poll().error(), LiveSessionError(LiveJSONError::unreadableDocument));
  // The 70 000-byte document exceeds the buffer the transport offers, so the script returns 2.
  EXPECT_EQ(transport->poll().error(), LiveSessionError(LiveVideoHostError::transportFailed));
  // Status 7 from the library becomes transportFailed.
  EXPECT_EQ(transport->poll().error(), LiveSessionError(LiveVideoHostError::transportFailed));
  auto none = transport->pollInput();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // poll reads channel 0 and pollInput reads channel 1, one call each.
  EXPECT_EQ(host_.polledChannels, (std::vector<std::uint32_t>{0, 1, 0, 0, 0, 0, 1}));
}

// The real library: its ABI is 1, and it refuses what the transport hands on.
TEST(LiveHostTransportCoreTest, RealLibraryRefusesAnInvalidDocument) {
  const std::string document = R"({"codec":"h264"})";
  // Uses the create overload without clock or exports, so the real library receives the document
  // and rejects it.
  auto made = LiveHostTransport::create(
      std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
  EXPECT_EQ(made.error(), LiveVideoHostError::invalidConfiguration);
  EXPECT_EQ(tw_live_host_abi_version(), 1u);
}

}  // namespace
}  // namespace tw::host
