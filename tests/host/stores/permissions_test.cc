/*
 * Exercises the host's permission model: the coordinator reads each native probe and its request
 * history, records a request before asking the probe, and logs each state with repeats limited by
 * a clock that can be injected. FakeProbe and JournaledHistory append every call to one shared
 * Journal, so a test compares the exact order of probe and history calls as a list of strings.
 * RecordingLogger gathers lines under a mutex, and take() drains them, so each assertion sees only
 * the lines logged since the previous take. The PermissionGate tests show that work runs once the
 * matching probe reports granted, and that the work's own failure passes through unchanged.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/permissions/permission_gate.h"
#include "host/kit/stores/memory_host_settings.h"

namespace tw::host {
namespace {

// The defaulted operator== lets whole vectors of lines be compared in a single EXPECT_EQ.
struct LogLine {
  bool isError;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

class RecordingLogger final : public HostLogging {
 public:
  void info(std::string_view message) override { add(false, message); }
  void error(std::string_view message) override { add(true, message); }
  // std::exchange hands back the collected lines and leaves the vector empty, so a second take
  // with nothing logged in between returns no lines.
  std::vector<LogLine> take() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
  }

 private:
  void add(bool isError, std::string_view message) {
    std::lock_guard guard(lock_);
    lines_.push_back({isError, std::string(message)});
  }
  std::mutex lock_;
  std::vector<LogLine> lines_;
};

// Shared journal of probe and history calls, to check their order.
struct Journal {
  std::vector<std::string> calls;
};

// isGranted and request are const overrides, which is why granted is mutable. request flips
// granted only when grantOnRequest is set, so a test decides whether asking takes effect.
class FakeProbe final : public NativePermissionChecking {
 public:
  FakeProbe(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
  bool isGranted() const override {
    journal_.calls.push_back(name_ + ".isGranted");
    return granted;
  }
  void request() const override {
    journal_.calls.push_back(name_ + ".request");
    if (grantOnRequest) granted = true;
  }
  mutable bool granted = false;
  bool grantOnRequest = false;

 private:
  std::string name_;
  Journal& journal_;
};

// Each call is journaled and then forwarded to the inner history. The settings-backed history
// still stores its flags, and the journal shows where in the coordinator's sequence the history is
// consulted.
class JournaledHistory final : public PermissionRequestHistory {
 public:
  JournaledHistory(std::shared_ptr<PermissionRequestHistory> inner, Journal& journal)
      : inner_(std::move(inner)), journal_(journal) {}
  bool wasRequested(HostPermission p) override {
    journal_.calls.push_back("wasRequested." + std::string(rawValue(p)));
    return inner_->wasRequested(p);
  }
  void recordRequest(HostPermission p) override {
    journal_.calls.push_back("recordRequest." + std::string(rawValue(p)));
    inner_->recordRequest(p);
  }

 private:
  std::shared_ptr<PermissionRequestHistory> inner_;
  Journal& journal_;
};

struct CoordinatorFixture {
  Journal journal;
  std::shared_ptr<FakeProbe> screen = std::make_shared<FakeProbe>("screen", journal);
  std::shared_ptr<FakeProbe> access = std::make_shared<FakeProbe>("access", journal);
  std::shared_ptr<MemoryHostSettings> settings = std::make_shared<MemoryHostSettings>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<UserDefaultsPermissionRequestHistory> history =
      std::make_shared<UserDefaultsPermissionRequestHistory>(
          settings, "tellwind.permission.requested", logger);
  // The coordinator receives the journaling wrapper, not history itself, so every history call it
  // makes is recorded in journal.
  HostPermissionCoordinator coordinator{
      screen, access, std::make_shared<JournaledHistory>(history, journal), logger};
};

// Parsing accepts only the exact raw values: a changed capital or a trailing space gives nullopt.
TEST(HostPermissionTest, RawValuesAndNames) {
  EXPECT_EQ(rawValue(HostPermission::screenRecording), "screenRecording");
  EXPECT_EQ(rawValue(HostPermission::accessibility), "accessibility");
  EXPECT_EQ(hostPermission("accessibility"), HostPermission::accessibility);
  EXPECT_EQ(hostPermission("screenRecording"), HostPermission::screenRecording);
  EXPECT_EQ(hostPermission("ScreenRecording"), std::nullopt);
  EXPECT_EQ(hostPermission("accessibility "), std::nullopt);
  EXPECT_EQ(logName(HostPermission::screenRecording), "Bildschirmaufnahme");
  EXPECT_EQ(logName(HostPermission::accessibility), "Bedienungshilfen");

  // The second field is the requested flag. Requested but not granted means a restart is needed,
  // while granted never needs one, whatever the flag.
  const HostPermissionState requested{NativePermissionStatus::notGranted, true};
  EXPECT_TRUE(requested.restartRequired());
  EXPECT_FALSE(requested.isGranted());
  const HostPermissionState granted{NativePermissionStatus::granted, true};
  EXPECT_FALSE(granted.restartRequired());
  EXPECT_TRUE(granted.isGranted());
}

// Screen recording is checked and logged before accessibility, and each permission's probe is read
// before its history.
TEST(HostPermissionCoordinatorTest, FirstLaunchWithNeitherPermission) {
  CoordinatorFixture f;
  const auto report = f.coordinator.inspect();
  const HostPermissionState none{NativePermissionStatus::notGranted, false};
  EXPECT_EQ(report, (HostPermissionReport{none, none}));
  EXPECT_FALSE(report.screenRecording.restartRequired());
  EXPECT_EQ(f.journal.calls,
            (std::vector<std::string>{"screen.isGranted", "wasRequested.screenRecording",
                                      "access.isGranted", "wasRequested.accessibility"}));
  EXPECT_EQ(f.logger->take(),
            (std::vector<LogLine>{{true, "Bildschirmaufnahme: Berechtigung nicht erteilt"},
                                  {true, "Bedienungshilfen: Berechtigung nicht erteilt"}}));
}

// The history is written before the probe is asked, and the returned state is then built from a
// fresh probe read and history read. The flag is therefore already set, and restartRequired is
// true.
TEST(HostPermissionCoordinatorTest, RequestWhileNotGrantedRecordsBeforeAsking) {
  CoordinatorFixture f;
  const auto state = f.coordinator.request(HostPermission::screenRecording);
  EXPECT_TRUE(state.restartRequired());
  EXPECT_EQ(f.journal.calls,
            (std::vector<std::string>{"screen.isGranted", "recordRequest.screenRecording",
                                      "screen.request", "screen.isGranted",
                                      "wasRequested.screenRecording"}));
  EXPECT_EQ(f.settings->boolean("tellwind.permission.requested.screenRecording"), true);
  EXPECT_EQ(f.settings->boolean("tellwind.permission.requested.accessibility"), std::nullopt);
  EXPECT_EQ(
      f.logger->take(),
      (std::vector<LogLine>{
          {true,
           "Bildschirmaufnahme: Anfrage gestellt; Neustart und erneute Prüfung erforderlich"}}));
}

// Already granted, so there is no recordRequest or request call. The probe is read once to decide
// and once for the returned state, and no settings key is written.
TEST(HostPermissionCoordinatorTest, RequestWhileGrantedChangesNothing) {
  CoordinatorFixture f;
  f.access->granted = true;
  const auto state = f.coordinator.request(HostPermission::accessibility);
  EXPECT_EQ(state, (HostPermissionState{NativePermissionStatus::granted, false}));
  EXPECT_EQ(f.journal.calls, (std::vector<std::string>{"access.isGranted", "access.isGranted",
                                                       "wasRequested.accessibility"}));
  EXPECT_EQ(f.settings->boolean("tellwind.permission.requested.accessibility"), std::nullopt);
  EXPECT_EQ(f.logger->take(),
            (std::vector<LogLine>{{false, "Bedienungshilfen: Berechtigung erteilt"}}));
}

// Flags stored in an earlier run count as requested. A granted permission keeps requested true but
// needs no restart and logs as info, while the ungranted one logs as an error.
TEST(HostPermissionCoordinatorTest, GrantedAfterRestartIgnoresTheHistory) {
  CoordinatorFixture f;
  ASSERT_TRUE(f.settings->setBoolean("tellwind.permission.requested.screenRecording", true));
  ASSERT_TRUE(f.settings->setBoolean("tellwind.permission.requested.accessibility", true));
  f.screen->granted = true;
  const auto report = f.coordinator.inspect();
  EXPECT_EQ(report.screenRecording, (HostPermissionState{NativePermissionStatus::granted, true}));
  EXPECT_TRUE(report.accessibility.restartRequired());
  EXPECT_EQ(
      f.logger->take(),
      (std::vector<LogLine>{
          {false, "Bildschirmaufnahme: Berechtigung erteilt"},
          {true,
           "Bedienungshilfen: Anfrage gestellt; Neustart und erneute Prüfung erforderlich"}}));
}

// request sets granted, so the second isGranted already sees it: the result is granted with
// requested true, logged as info.
TEST(HostPermissionCoordinatorTest, RequestThatTakesEffectReportsGranted) {
  CoordinatorFixture f;
  f.access->grantOnRequest = true;
  const auto state = f.coordinator.request(HostPermission::accessibility);
  EXPECT_EQ(state, (HostPermissionState{NativePermissionStatus::granted, true}));
  EXPECT_EQ(f.logger->take(),
            (std::vector<LogLine>{{false, "Bedienungshilfen: Berechtigung erteilt"}}));
}

// The live host inspects every 100 ms: a state is logged when it begins and when it
// changes, and repeated only every few minutes while it lasts.
TEST(HostPermissionCoordinatorTest, ALastingStateIsLoggedOnceWithARareReminder) {
  // The clock lambda captures now by reference, so the test moves time by changing now, starting
  // from the epoch of a default time_point.
  Journal journal;
  auto screen = std::make_shared<FakeProbe>("screen", journal);
  auto access = std::make_shared<FakeProbe>("access", journal);
  auto settings = std::make_shared<MemoryHostSettings>();
  auto logger = std::make_shared<RecordingLogger>();
  auto now = std::chrono::steady_clock::time_point{};
  HostPermissionCoordinator coordinator(
      screen, access, std::make_shared<UserDefaultsPermissionRequestHistory>(settings, "p", logger),
      logger, [&] { return now; });
  screen->granted = true;
  // 100 inspections across 10 s of clock time log each state only on the first one.
  for (int i = 0; i < 100; ++i) {
    (void)coordinator.inspect();
    now += std::chrono::milliseconds(100);
  }
  EXPECT_EQ(logger->take(),
            (std::vector<LogLine>{{false, "Bildschirmaufnahme: Berechtigung erteilt"},
                                  {true, "Bedienungshilfen: Berechtigung nicht erteilt"}}));

  access->granted = true;  // the state ends: its successor is logged once
  // The clock is not advanced here: only the changed accessibility state is logged, and the
  // unchanged screen state is not repeated.
  for (int i = 0; i < 10; ++i) (void)coordinator.inspect();
  EXPECT_EQ(logger->take(),
            (std::vector<LogLine>{{false, "Bedienungshilfen: Berechtigung erteilt"}}));

  // After five minutes both lasting states are repeated once, and the second inspection at the
  // same instant adds nothing.
  now += std::chrono::minutes(5);  // a reminder of both lasting states
  (void)coordinator.inspect();
  (void)coordinator.inspect();
  EXPECT_EQ(logger->take(),
            (std::vector<LogLine>{{false, "Bildschirmaufnahme: Berechtigung erteilt"},
                                  {false, "Bedienungshilfen: Berechtigung erteilt"}}));

  // A request answers the user: always logged.
  (void)coordinator.request(HostPermission::accessibility);
  // The request's answer is logged although the state is unchanged and was repeated just before.
  EXPECT_EQ(logger->take(),
            (std::vector<LogLine>{{false, "Bedienungshilfen: Berechtigung erteilt"}}));
}

// failWritesWith makes every write fail. The history still remembers the request in memory for
// this instance and logs one error line that begins with the permission's log name. The other
// permission stays unrequested.
TEST(PermissionRequestHistoryTest, UnwritableSettingsAreLoggedAndCountForThisRun) {
  auto settings = std::make_shared<MemoryHostSettings>();
  auto logger = std::make_shared<RecordingLogger>();
  settings->failWritesWith(HostSettingsError::unreadable);
  UserDefaultsPermissionRequestHistory history(settings, "p", logger);
  EXPECT_FALSE(history.wasRequested(HostPermission::accessibility));
  history.recordRequest(HostPermission::accessibility);
  EXPECT_TRUE(history.wasRequested(HostPermission::accessibility));
  EXPECT_FALSE(history.wasRequested(HostPermission::screenRecording));
  const auto lines = logger->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].isError);
  EXPECT_EQ(lines[0].text.rfind("Bedienungshilfen: ", 0), 0u);
  // A fresh history (a restart) reads only what the settings kept.
  UserDefaultsPermissionRequestHistory restarted(settings, "p", logger);
  // A new instance reads only the settings, which kept nothing, so the request from the earlier
  // instance is gone.
  EXPECT_FALSE(restarted.wasRequested(HostPermission::accessibility));
}

// The gate reads the probe before running the work. When denied it returns a PermissionGateError
// and never calls the work, which the run counter proves.
TEST(PermissionGateTest, RunsWorkOnlyWhenGranted) {
  Journal journal;
  auto screen = std::make_shared<FakeProbe>("screen", journal);
  auto access = std::make_shared<FakeProbe>("access", journal);
  const PermissionGate gate(screen, access);
  int runs = 0;
  const auto work = [&] {
    ++runs;
    return std::expected<int, std::string>(std::unexpected("window gone"));
  };

  EXPECT_EQ(gate.withCaptureAuthorization(work).error(),
            PermissionGateError::screenRecordingRequired);
  EXPECT_EQ(gate.withInputAuthorization(work).error(), PermissionGateError::accessibilityRequired);
  EXPECT_EQ(runs, 0);

  screen->granted = true;
  // The work's own expected sits inside the gate's result: captured is true, and captured->error()
  // is the work's failure.
  const auto captured = gate.withCaptureAuthorization(work);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->error(), "window gone") << "the work's failure passes unchanged";
  EXPECT_EQ(gate.withInputAuthorization(work).error(), PermissionGateError::accessibilityRequired);
  EXPECT_EQ(runs, 1);

  access->granted = true;
  const PermissionGate copy = gate;
  bool ran = false;
  // A void work yields a result that tests true when the gate lets it run.
  EXPECT_TRUE(copy.withInputAuthorization([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

// When denied, the work is never invoked, so no thread starts. When granted, the gate waits on the
// returned future and hands back its value, 42.
TEST(PermissionGateTest, AsynchronousFormAwaitsWorkOnAnotherThread) {
  Journal journal;
  auto screen = std::make_shared<FakeProbe>("screen", journal);
  auto access = std::make_shared<FakeProbe>("access", journal);
  const PermissionGate gate(screen, access);
  bool started = false;
  const auto work = [&] {
    started = true;
    return std::async(std::launch::async, [] { return 42; });
  };
  EXPECT_EQ(gate.withCaptureAuthorizationAsync(work).error(),
            PermissionGateError::screenRecordingRequired);
  EXPECT_FALSE(started);
  screen->granted = true;
  EXPECT_EQ(gate.withCaptureAuthorizationAsync(work).value(), 42);
}

}  // namespace
}  // namespace tw::host
