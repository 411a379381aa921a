/*
 * Tests HostBridge. Its send decodes commands onto bounded control and media queues. start runs a
 * worker function on another thread, handing it WorkerInputs: the queues' receiving ends, a stop
 * signal and shared outputs. poll reads the outputs per channel: 0 for events, 1 for input. Each
 * test supplies its own worker and uses promises to order the worker's steps against the test
 * thread's. The bridge goes from created to started to stopped, and stop is final.
 */
#include "core/bridge/host_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/bridge/test_config.h"

namespace tw::bridge {
namespace {

using testing::bytes;
using Start = HostBridge::StartResult;
using Send = HostBridge::SendResult;
using Poll = HostBridge::PollResult;

const std::string kFrame =
    R"({"type":"video_frame","session_id":"00000000000000000000000000000001","sequence":"1","presentation_time_us":"1","key_frame":true,"data_base64":"AAAAAWU="})";
const std::string kError = R"({"type":"error","code":"internal"})";

// The callback is subscribed before fired() is checked, so a stop that lands in between is not
// missed. If the stop has already fired and the unsubscribe succeeds, the callback will never run,
// so the wait is skipped. The shared_ptr keeps the promise alive for a callback that runs after
// this returns.
void wait_for_stop(StopReceiver& stop) {
  auto fired = std::make_shared<std::promise<void>>();
  auto done = fired->get_future();
  auto ticket = stop.notifier().subscribe([fired] { fired->set_value(); });
  if (stop.fired() && stop.notifier().unsubscribe(ticket)) return;
  done.wait();
}

// len starts at 99 so that a poll which fails to write it would show. The buffer is cut to the
// reported length on Event and emptied otherwise.
std::string poll_string(HostBridge& host, std::uint32_t channel, Poll& result) {
  std::string buffer(4096, '\0');
  std::uint64_t len = 99;
  result = host.poll(channel, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &len);
  buffer.resize(result == Poll::Event ? len : 0);
  return buffer;
}

// A worker that holds its queues' receiving ends open until stopped, like a run that
// waits for its client.
void idle_worker(WorkerInputs inputs) { wait_for_stop(inputs.stop); }

// Before start, send still decodes: a valid command gives WrongState and an invalid one gives
// Rejected. Polling a valid channel gives NoEvent with len 0, and channel 2 does not exist. After
// stop, WrongState wins even over a document that does not decode.
TEST(HostBridge, CreatedStartedStoppedStates) {
  HostBridge host({}, idle_worker);
  std::uint64_t len = 5;
  EXPECT_EQ(host.send(bytes(kError)), Send::WrongState);  // valid, but not started
  EXPECT_EQ(host.send(bytes("{")), Send::Rejected);
  EXPECT_EQ(host.poll(0, nullptr, 0, &len), Poll::NoEvent);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(host.poll(2, nullptr, 0, &len), Poll::InvalidChannel);

  EXPECT_EQ(host.start(), Start::Started);
  EXPECT_EQ(host.start(), Start::WrongState);
  EXPECT_EQ(host.send(bytes(kError)), Send::Queued);
  host.stop();
  host.stop();
  EXPECT_EQ(host.start(), Start::WrongState);
  EXPECT_EQ(host.send(bytes(kError)), Send::WrongState);
  EXPECT_EQ(host.send(bytes("{")), Send::WrongState);  // stopped wins over decoding
  EXPECT_EQ(host.poll(1, nullptr, 0, &len), Poll::NoEvent);
}

TEST(HostBridge, StopBeforeStartForbidsStart) {
  HostBridge host({}, idle_worker);
  host.stop();
  EXPECT_EQ(host.start(), Start::WrongState);
}

// The idle worker never receives, so the queues fill: the media queue holds two frames and the
// control queue sixteen commands. The next send returns Full at once instead of blocking.
TEST(HostBridge, SendNeverWaitsForAFullQueue) {
  HostBridge host({}, idle_worker);
  ASSERT_EQ(host.start(), Start::Started);
  EXPECT_EQ(host.send(bytes(kFrame)), Send::Queued);
  EXPECT_EQ(host.send(bytes(kFrame)), Send::Queued);
  EXPECT_EQ(host.send(bytes(kFrame)), Send::Full);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(host.send(bytes(kError)), Send::Queued) << i;
  EXPECT_EQ(host.send(bytes(kError)), Send::Full);
}

// The worker reads only after all three sends, then drains control before media. The frame was
// sent first yet arrives last, while the two errors keep their send order.
TEST(HostBridge, WorkerSeesQueuedMessagesInOrder) {
  std::promise<std::vector<protocol::Message>> received;
  std::promise<void> sent;
  auto sent_future = sent.get_future().share();
  HostBridge host({}, [&](WorkerInputs inputs) {
    sent_future.wait();
    std::vector<protocol::Message> messages;
    for (auto* queue : {&inputs.control, &inputs.media}) {
      for (;;) {
        auto result = queue->try_receive();
        if (!std::holds_alternative<protocol::Message>(result)) break;
        messages.push_back(std::get<protocol::Message>(std::move(result)));
      }
    }
    received.set_value(std::move(messages));
    wait_for_stop(inputs.stop);
  });
  ASSERT_EQ(host.start(), Start::Started);
  ASSERT_EQ(host.send(bytes(kFrame)), Send::Queued);
  ASSERT_EQ(host.send(bytes(R"({"type":"error","code":"window_unavailable"})")), Send::Queued);
  ASSERT_EQ(host.send(bytes(kError)), Send::Queued);
  sent.set_value();
  auto messages = received.get_future().get();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::get<protocol::ProtocolErrorMessage>(messages[0]).code,
            protocol::ProtocolErrorCode::WindowUnavailable);
  EXPECT_EQ(std::get<protocol::ProtocolErrorMessage>(messages[1]).code,
            protocol::ProtocolErrorCode::Internal);
  EXPECT_TRUE(std::holds_alternative<protocol::VideoFrame>(messages[2]));
}

// A buffer that is too small (zero or one byte short) returns TooSmall with the needed length and
// keeps the event for the next poll. Channel 1 stays empty throughout.
TEST(HostBridge, PollReportsLengthAndKeepsAnEventThatDoesNotFit) {
  std::promise<void> pushed;
  HostBridge host({}, [&](WorkerInputs inputs) {
    std::string event = R"({"request_id":"1","type":"window_list_request"})";
    std::string second = connected_event();
    EXPECT_EQ(inputs.outputs->events.try_push(event), PushResult::Pushed);
    EXPECT_EQ(inputs.outputs->events.try_push(second), PushResult::Pushed);
    pushed.set_value();
    wait_for_stop(inputs.stop);
  });
  ASSERT_EQ(host.start(), Start::Started);
  pushed.get_future().wait();

  const std::string expected = R"({"request_id":"1","type":"window_list_request"})";
  std::uint64_t len = 0;
  EXPECT_EQ(host.poll(0, nullptr, 0, &len), Poll::TooSmall);
  EXPECT_EQ(len, expected.size());
  std::string buffer(expected.size(), '\0');
  EXPECT_EQ(host.poll(0, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size() - 1, &len),
            Poll::TooSmall);
  EXPECT_EQ(host.poll(0, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &len),
            Poll::Event);
  EXPECT_EQ(buffer, expected);
  Poll result;
  EXPECT_EQ(poll_string(host, 1, result), "");
  EXPECT_EQ(result, Poll::NoEvent);
  EXPECT_EQ(poll_string(host, 0, result), connected_event());
  EXPECT_EQ(poll_string(host, 0, result), "");
  EXPECT_EQ(result, Poll::NoEvent);
}

// After fail(Bind), only the bind error remains on channel 0: the earlier listening event and the
// queued input are gone. The send loop waits for the worker to return, since its receivers then
// close.
TEST(HostBridge, FailedRunLeavesOnlyTheTerminalEventAndClosesTheQueues) {
  HostBridge host({}, [](WorkerInputs inputs) {
    std::string listening = listening_event("10.77.0.1:1");
    std::string input = R"({"type":"pointer_input"})";
    (void)inputs.outputs->events.try_push(listening);
    (void)inputs.outputs->input.try_push(input);
    inputs.outputs->fail(TerminalCode::Bind);
  });
  ASSERT_EQ(host.start(), Start::Started);
  // Once the worker has returned, its receivers are gone and sends report the end.
  while (host.send(bytes(kError)) != Send::WrongState) std::this_thread::yield();
  Poll result;
  EXPECT_EQ(poll_string(host, 1, result), "");
  EXPECT_EQ(result, Poll::NoEvent);
  EXPECT_EQ(poll_string(host, 0, result), R"({"code":"bind","type":"error"})");
  EXPECT_EQ(result, Poll::Event);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(poll_string(host, 0, result), "");
    EXPECT_EQ(result, Poll::NoEvent);
  }
}

// The stored terminal event is returned ahead of the connected event that was already queued.
TEST(HostBridge, TerminalEventIsReadAheadOfQueuedEvents) {
  std::promise<void> ready;
  HostBridge host({}, [&](WorkerInputs inputs) {
    inputs.outputs->terminal.store(error_event(TerminalCode::Native));
    std::string event = connected_event();
    (void)inputs.outputs->events.try_push(event);
    ready.set_value();
    wait_for_stop(inputs.stop);
  });
  ASSERT_EQ(host.start(), Start::Started);
  ready.get_future().wait();
  Poll result;
  EXPECT_EQ(poll_string(host, 0, result), error_event(TerminalCode::Native));
  EXPECT_EQ(poll_string(host, 0, result), connected_event());
}

// The worker sleeps after seeing the stop and only then sets the flag, so a true flag right after
// stop shows that stop waited for the worker to return. The queued event is gone afterwards.
TEST(HostBridge, StopJoinsTheWorkerAndClearsTheOutputs) {
  std::atomic<bool> worker_done{false};
  std::promise<void> pushed;
  HostBridge host({}, [&](WorkerInputs inputs) {
    std::string event = connected_event();
    (void)inputs.outputs->events.try_push(event);
    pushed.set_value();
    wait_for_stop(inputs.stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worker_done = true;
  });
  ASSERT_EQ(host.start(), Start::Started);
  pushed.get_future().wait();
  host.stop();
  EXPECT_TRUE(worker_done);
  Poll result;
  EXPECT_EQ(poll_string(host, 0, result), "");
  EXPECT_EQ(result, Poll::NoEvent);
}

// The worker throws while holding the input queue's lock. Channel 1 then reports Unusable, channel
// 0 still answers normally, and stop still returns.
TEST(HostBridge, FaultOnTheWorkerUnderAQueueLockMakesOnlyThatQueueUnusable) {
  HostBridge host({}, [](WorkerInputs inputs) {
    auto guard = inputs.outputs->input.lock_for_testing().lock();
    throw std::runtime_error("worker fault");
  });
  ASSERT_EQ(host.start(), Start::Started);
  while (host.send(bytes(kError)) != Send::WrongState) std::this_thread::yield();
  Poll result;
  (void)poll_string(host, 1, result);
  EXPECT_EQ(result, Poll::Unusable);
  (void)poll_string(host, 0, result);
  EXPECT_EQ(result, Poll::NoEvent);
  host.stop();  // still stops and joins
}

}  // namespace
}  // namespace tw::bridge
