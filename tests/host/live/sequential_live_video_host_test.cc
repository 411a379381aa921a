/*
 * Tests SequentialLiveVideoHost, which runs one live session at a time on the thread that calls
 * run(). It asks its session factory for a new session whenever the current one ends, is
 * disconnected or fails. A FakeSession blocks in run() until stop() is called. A SessionSource
 * counts factory calls and keeps every session it made, so the test thread can wait for the n-th
 * one to be running. The host waits on a FakeLiveClock whose sleeps and elapsed time the tests
 * read back. A last test feeds configuration documents to the real session factory and checks the
 * error each one gives.
 */
#include "host/kit/live/sequential_live_video_host.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "tests/bridge/test_config.h"
#include "tests/host/live/live_session_fakes.h"
#include "tests/host/live/live_test_support.h"

namespace tw::host {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A session whose run blocks until it is stopped (or fails at once when told to).
class FakeSession final : public LiveHostSession {
 public:
  explicit FakeSession(bool fails) : fails_(fails) {}
  // Counts the call and wakes waiters before anything else. A session made to fail returns
  // transportFailed at once. Any other session blocks until stop() has been called at least once,
  // and a stop that came before run() counts too.
  std::expected<void, LiveSessionError> run() override {
    std::unique_lock guard(lock_);
    ++runs_;
    changed_.notify_all();
    if (fails_) return std::unexpected(LiveVideoHostError::transportFailed);
    changed_.wait(guard, [&] { return stops_ > 0; });
    return {};
  }
  void stop() override {
    std::lock_guard guard(lock_);
    ++stops_;
    changed_.notify_all();
  }
  void waitUntilRunning() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return runs_ > 0; });
  }
  int stops() {
    std::lock_guard guard(lock_);
    return stops_;
  }

 private:
  const bool fails_;
  std::mutex lock_;
  std::condition_variable changed_;
  int runs_ = 0;
  int stops_ = 0;
};

// Hands out fake sessions and remembers them; fails while `failing` is set.
class SessionSource {
 public:
  // The callable captures this, so the source must outlive the host that holds the callable. The
  // fixture declares source_ before host_ for that reason.
  LiveHostSessionFactory factory() {
    return [this]() -> std::expected<std::shared_ptr<LiveHostSession>, LiveSessionError> {
      std::lock_guard guard(lock_);
      ++calls_;
      changed_.notify_all();
      if (failing) return std::unexpected(LiveVideoHostError::invalidConfiguration);
      sessions_.push_back(std::make_shared<FakeSession>(sessionsFail));
      return sessions_.back();
    };
  }
  // count is 1-based and must be at least 1. The source's lock is released before waiting on the
  // session, so the host thread can still call the factory while this thread waits.
  std::shared_ptr<FakeSession> waitForSession(std::size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return sessions_.size() >= count; });
    auto session = sessions_[count - 1];
    guard.unlock();
    session->waitUntilRunning();
    return session;
  }
  void waitForCalls(int count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return calls_ >= count; });
  }
  std::size_t sessions() {
    std::lock_guard guard(lock_);
    return sessions_.size();
  }

  // Atomic because the host thread reads it while the test thread changes it. sessionsFail is a
  // plain bool and must be set before start(), since creating the thread orders that write.
  std::atomic<bool> failing = false;
  bool sessionsFail = false;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::vector<std::shared_ptr<FakeSession>> sessions_;
};

class SequentialLiveVideoHostTest : public ::testing::Test {
 protected:
  void start() {
    runner_ = std::thread([this] { host_.run(); });
  }
  void finish() {
    host_.stop();
    runner_.join();
  }

  std::shared_ptr<FakeLiveClock> clock_ = std::make_shared<FakeLiveClock>();
  SessionSource source_;
  // Declared after source_ and clock_, which it uses, and before runner_, whose thread calls into
  // it.
  SequentialLiveVideoHost host_{source_.factory(), clock_};
  std::thread runner_;
};

TEST_F(SequentialLiveVideoHostTest, DisconnectEndsTheSessionAndTheNextFollows) {
  start();
  auto first = source_.waitForSession(1);
  // Ends only the running session. The host then asks the factory again, and by the time the
  // second session runs, the first has been stopped exactly once.
  host_.disconnectCurrentSession();
  auto second = source_.waitForSession(2);
  EXPECT_EQ(first->stops(), 1);
  finish();
  EXPECT_EQ(second->stops(), 1);
  EXPECT_EQ(source_.sessions(), 2u);
  host_.stop();  // a second stop does nothing
  EXPECT_EQ(second->stops(), 1);
}

TEST_F(SequentialLiveVideoHostTest, PauseMakesNoSessionUntilResume) {
  start();
  auto first = source_.waitForSession(1);
  host_.pause();
  // The stop count is checked right after pause() returns, so pause must stop the current session
  // before returning.
  EXPECT_EQ(first->stops(), 1);
  // While paused the host only polls; give it many polls and see no new session.
  const int sleeps = clock_->sleeps();
  while (clock_->sleeps() < sleeps + 50) std::this_thread::yield();
  EXPECT_EQ(source_.sessions(), 1u);
  host_.disconnectCurrentSession();  // nothing to end while paused
  host_.resume();
  auto second = source_.waitForSession(2);
  finish();
  EXPECT_EQ(second->stops(), 1);
}

TEST_F(SequentialLiveVideoHostTest, FailingFactoryIsRetriedEvery100Milliseconds) {
  source_.failing = true;
  start();
  source_.waitForCalls(5);
  source_.failing = false;
  source_.waitForSession(1);
  finish();
  // Five failed calls with a 100 ms wait between each pair give at least four waits. That means
  // the fake clock has advanced by 400 ms or more before the first session exists.
  EXPECT_GE(clock_->elapsed(), 400ms);
}

TEST_F(SequentialLiveVideoHostTest, FailedSessionIsStoppedAndReplaced) {
  source_.sessionsFail = true;
  start();
  // A session that fails at once is replaced. Three factory calls therefore show the host kept
  // going after two failures.
  source_.waitForCalls(3);
  finish();
  // Waiting after finish() still works, because the first session ran before it failed. It must
  // have been stopped at least once after its failure.
  auto first = source_.waitForSession(1);
  EXPECT_GE(first->stops(), 1);
}

TEST_F(SequentialLiveVideoHostTest, StopBeforeRunAndResumeAfterStop) {
  // Stopping before run() must make run() return at once, and a later resume() must not undo the
  // stop.
  host_.stop();
  host_.resume();
  host_.run();  // returns at once
  EXPECT_EQ(source_.sessions(), 0u);
}

// The factory of the provider construction, with the real core behind the transport.
TEST(SequentialLiveVideoHostFactoryTest, DocumentsThatCannotMakeASession) {
  // Empty platform services are enough for every case here, the valid document included.
  auto platform = [](const PermissionGate&) { return LivePlatformServices{}; };
  auto documentOf = [](std::string text) {
    return [bytes = std::vector<std::uint8_t>(text.begin(), text.end())]()
               -> std::expected<std::vector<std::uint8_t>, LiveSessionError> { return bytes; };
  };
  const std::string valid = bridge::testing::config_document();
  std::string oversized = valid;
  // Spaces go in before the document's last character, which stays last, until the document is
  // 131073 bytes long.
  oversized.insert(oversized.size() - 1, std::string(131'073 - valid.size(), ' '));
  ASSERT_EQ(oversized.size(), 131'073u);
  const std::pair<const char*, std::string> refused[] = {
      {"oversized", oversized},
      {"codec vp9", R"({"codec":"vp9"})"},
      {"codec H264", R"({"codec":"H264"})"},
      {"no codec", R"({"local_bind":"10.77.0.1:0"})"},
      {"not an object", R"(["h264"])"},
      {"library refuses", R"({"codec":"h264"})"},
  };
  for (const auto& [name, document] : refused) {
    auto factory = SequentialLiveVideoHost::sessionFactory(
        documentOf(document), grantedGate(), platform, std::make_shared<LiveSessionIDRegistry>());
    // Every refusal, whatever its cause, must surface as invalidConfiguration.
    EXPECT_EQ(factory().error(), LiveSessionError(LiveVideoHostError::invalidConfiguration))
        << name;
  }
  auto unreadable = SequentialLiveVideoHost::sessionFactory(
      documentOf("{"), grantedGate(), platform, std::make_shared<LiveSessionIDRegistry>());
  // A document that does not parse is reported as unreadableDocument instead, kept apart from the
  // configuration refusals.
  EXPECT_EQ(unreadable().error(), LiveSessionError(LiveJSONError::unreadableDocument));
  auto made = SequentialLiveVideoHost::sessionFactory(documentOf(valid), grantedGate(), platform,
                                                      std::make_shared<LiveSessionIDRegistry>());
  EXPECT_TRUE(made().has_value());
}

}  // namespace
}  // namespace tw::host
