/*
 * Checks HostLifecycle, which starts and stops a core runtime through CoreRuntimeManaging and logs
 * each step through HostLogging. FakeCoreRuntime counts calls and can fail on demand, and
 * RecordingLogger keeps every line with its level prefix, so tests compare exact call counts and
 * log sequences. The lifecycle keeps its own started state. A start while started fails without
 * reaching the core, a stop while stopped does nothing, and a failed core call leaves the state
 * unchanged. Destruction stops a started runtime, and the last test drives a real
 * EngineCoreBridge.
 */
#include "host/kit/host_lifecycle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/kit/engine_core_bridge.h"

namespace tw::host {
namespace {

class FakeCoreRuntime final : public CoreRuntimeManaging {
 public:
  bool isRunning() const override { return running; }
  // Every call is counted, failing ones included; running changes only on success.
  std::expected<void, EngineBridgeError> start() override {
    ++starts;
    if (startError) return std::unexpected(*startError);
    running = true;
    return {};
  }
  std::expected<void, EngineBridgeError> stop() override {
    ++stops;
    if (stopError) return std::unexpected(*stopError);
    running = false;
    return {};
  }
  bool running = false;
  int starts = 0;
  int stops = 0;
  std::optional<EngineBridgeError> startError;
  std::optional<EngineBridgeError> stopError;
};

class RecordingLogger final : public HostLogging {
 public:
  void info(std::string_view message) override { lines.push_back("info " + std::string(message)); }
  void error(std::string_view message) override {
    lines.push_back("error " + std::string(message));
  }
  std::vector<std::string> lines;
};

// Expected log lines, level prefix included, compared verbatim.
const std::string kStarting = "info Starte Tellwind Core Runtime";
const std::string kStarted = "info Host gestartet";
const std::string kStopping = "info Stoppe Tellwind Core Runtime";
const std::string kStopped = "info Host gestoppt";

// Core and logger are shared with the lifecycle, so tests can still inspect them after resetting
// lifecycle.
struct Parts {
  std::shared_ptr<FakeCoreRuntime> core = std::make_shared<FakeCoreRuntime>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<HostLifecycle> lifecycle = std::make_unique<HostLifecycle>(core, logger);
};

TEST(HostLifecycle, StartsOnceAndStopsOnce) {
  Parts p;
  // A stop before any start neither reaches the core nor logs anything.
  EXPECT_TRUE(p.lifecycle->stop()) << "stop without start succeeds";
  EXPECT_EQ(p.core->stops, 0);
  EXPECT_TRUE(p.logger->lines.empty());

  ASSERT_TRUE(p.lifecycle->start());
  // The lifecycle refuses the second start itself: the core saw only one start.
  auto again = p.lifecycle->start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EngineBridgeError::alreadyRunning);
  EXPECT_EQ(p.core->starts, 1);
  ASSERT_TRUE(p.lifecycle->stop());
  EXPECT_TRUE(p.lifecycle->stop());
  EXPECT_EQ(p.core->stops, 1);
  EXPECT_EQ(p.logger->lines, (std::vector<std::string>{kStarting, kStarted, kStopping, kStopped}));
}

TEST(HostLifecycle, CoreFailuresPassThroughAndLeaveTheStateAlone) {
  Parts p;
  p.core->startError = EngineBridgeError::internalFailure;
  auto failed = p.lifecycle->start();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EngineBridgeError::internalFailure);
  // A failed start logs only the starting line, never the started one.
  EXPECT_EQ(p.logger->lines, std::vector<std::string>{kStarting});
  p.core->startError.reset();
  ASSERT_TRUE(p.lifecycle->start()) << "a failed start leaves the lifecycle stopped";
  EXPECT_EQ(p.core->starts, 2);

  p.core->stopError = EngineBridgeError::notRunning;
  p.logger->lines.clear();
  auto stopFailed = p.lifecycle->stop();
  ASSERT_FALSE(stopFailed);
  EXPECT_EQ(stopFailed.error(), EngineBridgeError::notRunning);
  EXPECT_EQ(p.logger->lines, std::vector<std::string>{kStopping});
  p.core->stopError.reset();
  // After a failed stop the lifecycle still counts as started, so the next stop calls the core
  // again.
  EXPECT_TRUE(p.lifecycle->stop()) << "still started, so the stop is tried again";
  EXPECT_EQ(p.core->stops, 2);
}

TEST(HostLifecycle, TeardownStopsAStartedRuntimeAndSwallowsAFailure) {
  {
    Parts p;
    ASSERT_TRUE(p.lifecycle->start());
    p.logger->lines.clear();
    // Destroying a started lifecycle stops the core and logs the same two lines an explicit stop
    // does.
    p.lifecycle.reset();
    EXPECT_EQ(p.core->stops, 1);
    EXPECT_FALSE(p.core->running);
    EXPECT_EQ(p.logger->lines, (std::vector<std::string>{kStopping, kStopped}));
  }
  {
    Parts p;
    ASSERT_TRUE(p.lifecycle->start());
    p.core->stopError = EngineBridgeError::internalFailure;
    p.logger->lines.clear();
    // A stop failing during destruction logs only the stopping line and is not reported anywhere.
    p.lifecycle.reset();
    EXPECT_EQ(p.core->stops, 1);
    EXPECT_EQ(p.logger->lines, std::vector<std::string>{kStopping});
  }
  {
    Parts p;
    // A lifecycle that never started touches neither core nor logger when destroyed.
    p.lifecycle.reset();
    EXPECT_EQ(p.core->stops, 0);
    EXPECT_TRUE(p.logger->lines.empty());
  }
}

TEST(HostLifecycle, DrivesTheRealCoreRuntime) {
  auto bridge = EngineCoreBridge::create();
  ASSERT_TRUE(bridge);
  auto logger = std::make_shared<RecordingLogger>();
  // The bridge itself is passed as the runtime the lifecycle drives.
  auto lifecycle = std::make_unique<HostLifecycle>(*bridge, logger);
  ASSERT_TRUE(lifecycle->start());
  EXPECT_TRUE((*bridge)->isRunning());
  lifecycle.reset();
  EXPECT_FALSE((*bridge)->isRunning());
}

}  // namespace
}  // namespace tw::host
