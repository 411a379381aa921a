// EngineCoreBridge over the real core runtime.
#include "host/kit/engine_core_bridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/media_samples.h"

namespace tw::host {
namespace {

// Session ID shared by the fixture tests. The foreign-frame case derives a different ID from it by
// bumping its low field.
constexpr HostSessionID kSession{0xA, 0xB};

// SetUp gives each test a fresh bridge with its own runtime. startSession runs the runtime and
// then opens kSession, which the frame and input calls need.
class EngineCoreBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = EngineCoreBridge::create();
    ASSERT_TRUE(created);
    bridge_ = *created;
  }
  void startSession() {
    ASSERT_TRUE(bridge_->start());
    ASSERT_TRUE(bridge_->startSession(kSession));
  }
  std::shared_ptr<EngineCoreBridge> bridge_;
};

TEST(EngineCoreBridgeCreation, RefusesAnyVersionButOne) {
  // create takes a version provider, and a provider answering 2 is refused with
  // unsupportedABIVersion.
  auto refused = EngineCoreBridge::create([]() -> std::uint32_t { return 2; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineBridgeError::unsupportedABIVersion);
}

TEST_F(EngineCoreBridgeTest, StartAndStopMirrorTheRuntime) {
  EXPECT_FALSE(bridge_->isRunning());
  // Stopping a stopped runtime succeeds, but a second start fails with alreadyRunning and leaves
  // the runtime running.
  EXPECT_TRUE(bridge_->stop()) << "stop before start does nothing and succeeds";
  ASSERT_TRUE(bridge_->start());
  EXPECT_TRUE(bridge_->isRunning());
  auto again = bridge_->start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EngineBridgeError::alreadyRunning);
  EXPECT_TRUE(bridge_->isRunning());
  ASSERT_TRUE(bridge_->stop());
  EXPECT_FALSE(bridge_->isRunning());
  // Queries fail with notRunning once the runtime is stopped.
  EXPECT_EQ(bridge_->windows().error(), EngineBridgeError::notRunning);
}

TEST_F(EngineCoreBridgeTest, WindowsRoundTripWithUtf8) {
  ASSERT_TRUE(bridge_->start());
  const std::vector<HostWindowDescriptor> windows{
      {"x11-v1:ns:1:42:7", "Übersicht — Größe"},
      {"x11-v1:ns:1:42:8", "日本語 🪟"},
  };
  ASSERT_TRUE(bridge_->replaceWindows(windows));
  auto back = bridge_->windows();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, windows);

  // A list with invalid UTF-8, or with more than 256 entries, is refused as a whole.
  const std::vector<HostWindowDescriptor> badTitle{{"x11-v1:ns:1:42:9", "\xFF\xFE"}};
  EXPECT_EQ(bridge_->replaceWindows(badTitle).error(), EngineBridgeError::invalidUTF8);
  const std::vector<HostWindowDescriptor> tooMany(257, windows[0]);
  EXPECT_EQ(bridge_->replaceWindows(tooMany).error(), EngineBridgeError::limitExceeded);
  EXPECT_EQ(bridge_->windows(), windows) << "refused lists leave the old one";
}

TEST_F(EngineCoreBridgeTest, FramesRoundTripAndAreCounted) {
  startSession();
  // Before any frame has been submitted, lastFrame reports invalidState.
  EXPECT_EQ(bridge_->lastFrame().error(), EngineBridgeError::invalidState);
  const HostFrame frame{.sessionID = kSession,
                        .sequence = 7,
                        .presentationTimeMicroseconds = 123'456,
                        .isKeyFrame = true,
                        .data = tw::test::length_prefixed_nal(64)};
  ASSERT_TRUE(bridge_->submitFrame(frame));
  auto last = bridge_->lastFrame();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, frame);

  // A frame for another session is refused as invalidState and one with empty data as
  // invalidValue. The metrics below show neither is counted.
  HostFrame foreign = frame;
  foreign.sessionID.low += 1;
  EXPECT_EQ(bridge_->submitFrame(foreign).error(), EngineBridgeError::invalidState);
  HostFrame empty = frame;
  empty.data.clear();
  EXPECT_EQ(bridge_->submitFrame(empty).error(), EngineBridgeError::invalidValue);

  // Only the accepted 64-byte frame is counted: one copy in on submit and one copy out through
  // lastFrame.
  EXPECT_EQ(bridge_->copyMetrics(), (FrameCopyMetrics{.submissions = 1,
                                                      .inboundCopies = 1,
                                                      .inboundBytes = 64,
                                                      .outboundCopies = 1,
                                                      .outboundBytes = 64}));
  ASSERT_TRUE(bridge_->stopSession(kSession));
  // A session stops once; stopping it again is invalidState.
  EXPECT_EQ(bridge_->stopSession(kSession).error(), EngineBridgeError::invalidState);
}

TEST_F(EngineCoreBridgeTest, InputRoundTripsInOrder) {
  startSession();
  const std::vector<HostInputEvent> events{
      {.kind = HostInputKind::pointer,
       .sessionID = kSession,
       .sequence = 1,
       .x = 5,
       .y = 6,
       .button = 1,
       .buttonState = 0},
      {.kind = HostInputKind::scroll,
       .sessionID = kSession,
       .sequence = 2,
       .deltaXMillipoints = -1500,
       .deltaYMillipoints = 250},
      {.kind = HostInputKind::keyboard,
       .sessionID = kSession,
       .sequence = 3,
       .usbHIDUsage = 0x2C,
       .keyState = 1,
       .modifiers = 0x09,
       .isRepeat = true},
  };
  // Input is queued first in, first out. An empty queue yields a success holding no event, not an
  // error.
  for (const HostInputEvent& e : events) ASSERT_TRUE(bridge_->submitInput(e));
  for (const HostInputEvent& e : events) {
    auto taken = bridge_->takeInput();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, e);
  }
  auto none = bridge_->takeInput();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  HostInputEvent unknown = events[0];
  // A kind value outside the enum is refused on submit.
  unknown.kind = static_cast<HostInputKind>(7);
  EXPECT_EQ(bridge_->submitInput(unknown).error(), EngineBridgeError::invalidValue);
}

TEST(EngineCoreBridgeTeardown, EachBridgeHasItsOwnRuntimeAndReleasesItRunning) {
  auto first = EngineCoreBridge::create();
  auto second = EngineCoreBridge::create();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->start());
  ASSERT_TRUE((*second)->start());
  ASSERT_TRUE((*first)->replaceWindows({{"x11-v1:ns:1:1:1", "Eins"}}));
  // Tearing down the running first bridge must leave the second alone. Its window list stays empty
  // even though the first bridge set one.
  first->reset();  // torn down while running
  auto windows = (*second)->windows();
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->empty());
}

}  // namespace
}  // namespace tw::host
