/*
 * Tests drive LiveVideoHost one run at a time. A ScriptedTransport feeds it control and input
 * events, and its drain hook stops the host from another thread once the script is used up. Each
 * test then checks the commands sent, the calls the fakes recorded and the lines logged. The
 * collaborators are shared_ptr members that make() reads only when it builds a host, so a looping
 * test can swap in fresh fakes before each run. FakeLiveClock advances only when the host sleeps,
 * so timed waits such as the 750 ms failure wait cost no real time.
 */
#include "host/kit/live/live_video_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/host/live/live_session_fakes.h"
#include "tests/host/live/live_test_support.h"

namespace tw::host {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Two distinct session ids given as text. Setup cases append to kS1 to get ids that no earlier run
// has claimed.
const std::string kS1 = "000000000000000000000000000000a1";
const std::string kS2 = "000000000000000000000000000000a2";

// The request id is text. A list request without one ends the run with transportFailed.
LiveDictionary listRequest(const std::string& id = "7") {
  return {{"type", "window_list_request"}, {"request_id", id}};
}
// request_id is always "8", and the host's window_selected echoes it.
LiveDictionary selection(const std::string& window, const std::string& session,
                         const std::string& codec = "h264") {
  return {{"type", "select_window"},
          {"request_id", "8"},
          {"window_id", window},
          {"session_id", session},
          {"codec", codec}};
}
LiveDictionary endRequest(const std::string& session) {
  return {{"type", "end_session_requested"}, {"session_id", session}};
}
// The sequence is text. With x 65535 and y 0 on the 640x480 test window, the tests expect the
// injection "move 639,0".
LiveDictionary pointer(const std::string& session, const std::string& sequence) {
  return {{"type", "pointer_input"},
          {"session_id", session},
          {"sequence", sequence},
          {"x", 65535},
          {"y", 0},
          {"button", nullptr},
          {"button_state", nullptr}};
}

// A complete 640x480 frame whose presentation time is 1000 plus its sequence; sequence 1 gives
// 1001.
CapturedWindowFrame captured(std::uint64_t sequence, bool sizeChanged) {
  return CapturedWindowFrame{.sequence = sequence,
                             .presentationTimeMicroseconds = 1000 + sequence,
                             .size = {640, 480},
                             .sizeChanged = sizeChanged,
                             .status = CaptureFrameStatus::complete};
}

// Only sequence 0 is a key frame, and only a key frame carries parameter sets. The payload bytes
// are fixed test values.
EncodedVideoFrame encoded(const CapturedWindowFrame& frame) {
  EncodedVideoFrame out;
  out.width = frame.size.width;
  out.height = frame.size.height;
  out.presentationTimeMicroseconds = frame.presentationTimeMicroseconds;
  out.isKeyFrame = frame.sequence == 0;
  if (out.isKeyFrame) out.parameterSets = {{0x67}, {0x68}};
  out.codecConfiguration = {1, 0x42};
  out.lengthPrefixedData = {0, 0, 0, 1, 0x65};
  return out;
}

class LiveVideoHostTest : public ::testing::Test {
 protected:
  LiveVideoHostTest() {
    // By default each frame encodes without error; the encoder-failure test replaces this.
    encoders_->result = [](const CapturedWindowFrame& frame) -> EncodedVideoResult {
      return encoded(frame);
    };
    resetTransport();
  }

  // A fresh script; one that runs dry stops the host, as the sequential host or a signal
  // would.
  void resetTransport() {
    transport_ = std::make_shared<ScriptedTransport>();
    // The lambda reads host_ when the script drains, so it stops whichever host is running at that
    // moment.
    transport_->setOnDrained([this] { stopFromAnotherThread(); });
  }

  // Collaborators are taken when the host is built; replacing a member later does not reach this
  // host. With withInput false the host gets no input permission gate.
  std::unique_ptr<LiveVideoHost> make(std::shared_ptr<ScriptedTransport> transport,
                                      bool withInput = true) {
    return std::make_unique<LiveVideoHost>(LiveVideoHostCollaborators{
        .transport = transport,
        .discovery = discovery_,
        .capture = capture_,
        .encoders = encoders_,
        .codec = HardwareVideoCodec::h264,
        .inputPermissionGate = withInput ? std::optional(grantedGate()) : std::nullopt,
        .inputInjector = injector_,
        .resizer = resizer_,
        .sessionIDs = registry_,
        .logger = logger_,
        .clock = clock_,
    });
  }

  // Runs on the calling thread and returns only once the host stops, through the drain hook or its
  // own end of session.
  std::expected<void, LiveSessionError> run(bool withInput = true) {
    host_ = make(transport_, withInput);
    return host_->run();
  }

  // The error run ended with; nullopt when it ended normally.
  std::optional<LiveSessionError> runError(bool withInput = true) {
    auto ran = run(withInput);
    if (ran) return std::nullopt;
    return ran.error();
  }

  // The drain hook runs inside a poll on run's thread, and this waits for stop() on another
  // thread. For this not to deadlock, stop() must return without waiting for run to finish.
  void stopFromAnotherThread() {
    std::thread stopper([this] { host_->stop(); });
    stopper.join();
  }

  // The error a failure report sent, or "" when none was sent.
  std::string reportedCode() {
    // Only the first "error" command counts; a run with no failure report gives "".
    for (const auto& command : transport_->sent())
      if (command["type"] == "error") return command["code"];
    return "";
  }

  std::shared_ptr<ScriptedTransport> transport_;
  std::shared_ptr<FakeDiscovery> discovery_ = std::make_shared<FakeDiscovery>();
  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
  std::shared_ptr<FakeEncoders> encoders_ = std::make_shared<FakeEncoders>();
  std::shared_ptr<FakeInjector> injector_ = std::make_shared<FakeInjector>();
  std::shared_ptr<FakeResizer> resizer_ = std::make_shared<FakeResizer>();
  std::shared_ptr<LiveSessionIDRegistry> registry_ = std::make_shared<LiveSessionIDRegistry>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeLiveClock> clock_ = std::make_shared<FakeLiveClock>();
  std::unique_ptr<LiveVideoHost> host_;
};

TEST_F(LiveVideoHostTest, WholeSessionFromListToEnd) {
  // The resizer reports 1000x700 in all three pairs, so the session logs the resize as applied
  // unchanged.
  resizer_->result = {{1000, 700}, {1000, 700}, {1000, 700}};
  transport_->control({{"type", "listening"}, {"local_address", "10.77.0.1:1"}});
  // A closed attempt is logged as an error but does not end the session; its line is the only
  // error in the log below.
  transport_->control({{"type", "attempt_closed"}, {"reason", "handshake_failed"}});
  transport_->control({{"type", "connected"}});
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w2", kS1));
  // Both frames are delivered synchronously during this control poll and become the two
  // video_frame commands with sequences "0" and "1".
  transport_->act([this] {
    capture_->deliver(captured(0, true));
    capture_->deliver(captured(1, false));
  });
  transport_->control({{"type", "resize"}, {"width", 1000}, {"height", 700}});
  transport_->input(pointer(kS1, "1"));
  transport_->control(endRequest(kS1));

  ASSERT_TRUE(run().has_value());

  const auto sent = transport_->sent();
  EXPECT_EQ(transport_->sentTypes(), (Lines{"window_list", "window_selected", "video_config",
                                            "video_frame", "video_frame", "session_ended"}));
  EXPECT_EQ(sent[0], (LiveDictionary{{"type", "window_list"},
                                     {"request_id", "7"},
                                     {"windows",
                                      {{{"id", "x11-v1:w1"}, {"title", "Terminal"}},
                                       {{"id", "x11-v1:w2"}, {"title", "Editor"}}}}}));
  EXPECT_EQ(sent[1], (LiveDictionary{{"type", "window_selected"},
                                     {"request_id", "8"},
                                     {"session_id", kS1},
                                     {"window", {{"id", "x11-v1:w2"}, {"title", "Editor"}}}}));
  // Sequences are sent as text.
  EXPECT_EQ(sent[3]["sequence"], "0");
  EXPECT_EQ(sent[4]["sequence"], "1");
  EXPECT_EQ(sent[5], (LiveDictionary{{"type", "session_ended"}, {"session_id", kS1}}));

  EXPECT_EQ(capture_->calls(),
            (Lines{"start x11-v1:w2", "updateResolution 1000x700", "endSession"}));
  EXPECT_EQ(resizer_->calls(), (Lines{"prepare x11-v1:w2", "resize 1000x700", "restore"}));
  // One focus at selection, then the pointer event, whose x 65535 lands at column 639 of the
  // 640-wide window.
  EXPECT_EQ(injector_->calls(), (Lines{"focus", "move 639,0"}));
  const auto templates = encoders_->templates();
  // Exactly one encoder template, made when the window was selected.
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0],
            (HardwareVideoEncoderConfiguration{HardwareVideoCodec::h264, 2, 2, 60, 6'000'000, 60}));
  // Only list, select and resize are logged as control events; listening, connected and the end
  // request add no line.
  EXPECT_EQ(logger_->lines(),
            (std::vector<LogLine>{
                {true, "Live-Session: Verbindungsversuch geschlossen (handshake_failed)"},
                {false, "Live-Session: Kontrollereignis window_list_request"},
                {false, "Live-Session: Kontrollereignis select_window"},
                {false, "Live-Session: Capture-Quelle 640x480"},
                {false, "Live-Session: Streamauflösung 640x480"},
                {false, "Live-Session: Kontrollereignis resize"},
                {false, "Live-Session: Fenstergröße Client 1000x700, Ziel 1000x700 angewendet"},
            }));
  EXPECT_TRUE(transport_->stopped());
  // endSession notified the encoder consumer exactly once.
  EXPECT_EQ(encoders_->ended(), 1);
}

struct RejectionCase {
  const char* name;
  std::vector<LiveDictionary> events;
  const char* line;
};

// Every case ends with captureFailed, reports window_unavailable and logs its own reason followed
// by the controlled-end line.
TEST_F(LiveVideoHostTest, SelectionRejectionsReportWindowUnavailable) {
  LiveDictionary noSession = selection("x11-v1:w1", kS1);
  noSession.erase("session_id");
  LiveDictionary numericRequest = selection("x11-v1:w1", kS1);
  numericRequest["request_id"] = 8;
  const RejectionCase cases[] = {
      {"while streaming",
       {listRequest(), selection("x11-v1:w1", kS1), selection("x11-v1:w2", kS2)},
       "Live-Session: Fensterauswahl bei aktivem Stream abgelehnt"},
      {"missing session id",
       {listRequest(), noSession},
       "Live-Session: Fensterauswahl mit unvollständiger Korrelation abgelehnt"},
      {"request id not text",
       {listRequest(), numericRequest},
       "Live-Session: Fensterauswahl mit unvollständiger Korrelation abgelehnt"},
      {"codec not negotiated",
       {listRequest(), selection("x11-v1:w1", kS1, "hevc")},
       "Live-Session: Nicht ausgehandelten Codec abgelehnt"},
      {"window not listed",
       {listRequest(), selection("x11-v1:w9", kS1)},
       "Live-Session: Nicht im aktuellen Snapshot enthaltenes Fenster abgelehnt"},
      {"no list yet",
       {selection("x11-v1:w1", kS1)},
       "Live-Session: Nicht im aktuellen Snapshot enthaltenes Fenster abgelehnt"},
      {"stale id after an end of session",
       {listRequest(), selection("x11-v1:w1", kS1), endRequest(kS1), selection("x11-v1:w1", kS2)},
       "Live-Session: Nicht im aktuellen Snapshot enthaltenes Fenster abgelehnt"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh transport, logger and registry for each case, because every case reuses kS1 and the
    // per-case checks count lines from the start.
    resetTransport();
    logger_ = std::make_shared<RecordingLogger>();
    registry_ = std::make_shared<LiveSessionIDRegistry>();
    for (const auto& event : test.events) transport_->control(event);
    transport_->control({{"type", "error"}, {"code", "native"}});  // the bridge's confirmation
    EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
    EXPECT_EQ(reportedCode(), "window_unavailable");
    const auto errors = logger_->errors();
    // Exactly two errors: the case's rejection and the controlled end.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], test.line);
    EXPECT_EQ(errors[1], "Live-Session wurde kontrolliert beendet");
    EXPECT_EQ(transport_->remaining(), 0u) << "the confirmation ends the wait";
    EXPECT_TRUE(transport_->stopped());
  }
}

// One registry spans the sessions of a sequential host: an id is spent once it was
// claimed, even by a selection that was then refused for its codec.
TEST_F(LiveVideoHostTest, SessionIdsAreSpentAcrossSessions) {
  // The registry is not reset between these runs, so kS1 stays claimed after this first run
  // succeeds.
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  transport_->control(endRequest(kS1));
  ASSERT_TRUE(run().has_value());

  // kS1 is refused as reused. kS2 is refused for its codec, yet it is claimed all the same.
  for (const auto& [first, codec] : {std::pair{kS1, "h264"}, std::pair{kS2, "hevc"}}) {
    resetTransport();
    transport_->control(listRequest());
    transport_->control(selection("x11-v1:w1", first, codec));
    EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
  }
  // kS2, now with a negotiated codec, is refused as reused. The logger was never reset, so all six
  // lines below come from these three runs.
  resetTransport();
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS2));
  EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
  EXPECT_EQ(logger_->errors(), (Lines{"Live-Session: Wiederverwendete Session-ID abgelehnt",
                                      "Live-Session wurde kontrolliert beendet",
                                      "Live-Session: Nicht ausgehandelten Codec abgelehnt",
                                      "Live-Session wurde kontrolliert beendet",
                                      "Live-Session: Wiederverwendete Session-ID abgelehnt",
                                      "Live-Session wurde kontrolliert beendet"}));
}

TEST_F(LiveVideoHostTest, ResizeLimitedByTheApplication) {
  // The resizer reports an applied 800x600 for a 1000x700 request.
  resizer_->result = {{1000, 700}, {800.4, 600}, {800, 600}};
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  transport_->control({{"type", "resize"}, {"width", 1000}, {"height", 700}});
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(logger_->contains(
      "Live-Session: Fenstergröße durch App begrenzt: Client 1000x700, Ziel 1000x700, "
      "angewendet 800x600"));
  // Capture follows the 800x600 the resizer applied, not the client's 1000x700.
  EXPECT_EQ(capture_->calls(),
            (Lines{"start x11-v1:w1", "updateResolution 800x600", "endSession"}));
  // The run ends when the script drains, and the window size is still restored.
  EXPECT_EQ(resizer_->calls().back(), "restore");
}

// Failures without a report: the session ends with the error, sends no "error" command
// and says it ended.
TEST_F(LiveVideoHostTest, ProtocolShapeFailuresEndWithTransportFailed) {
  // Each case is a malformed or misplaced control event that ends the run with transportFailed and
  // no report.
  const std::pair<const char*, std::vector<LiveDictionary>> cases[] = {
      {"resize to width 0",
       {listRequest(),
        selection("x11-v1:w1", kS1),
        {{"type", "resize"}, {"width", 0}, {"height", 10}}}},
      {"resize with a fraction",
       {listRequest(),
        selection("x11-v1:w1", kS1),
        {{"type", "resize"}, {"width", 10.5}, {"height", 10}}}},
      {"resize without a window", {{{"type", "resize"}, {"width", 10}, {"height", 10}}}},
      {"list while streaming", {listRequest(), selection("x11-v1:w1", kS1), listRequest()}},
      {"bridge error event", {{{"type", "error"}, {"code", "connection"}}}},
      {"unknown type", {{{"type", "surprise"}}}},
      {"closed attempt without its reason", {{{"type", "attempt_closed"}}}},
      {"type not text", {{{"type", 1}}}},
      {"empty event", {LiveDictionary::object()}},
      {"end without a window", {endRequest(kS1)}},
      {"list without request id", {{{"type", "window_list_request"}}}},
  };
  // Fresh transport, logger and registry per case, so each run's error list holds only its own
  // controlled-end line.
  for (const auto& [name, events] : cases) {
    SCOPED_TRACE(name);
    resetTransport();
    logger_ = std::make_shared<RecordingLogger>();
    registry_ = std::make_shared<LiveSessionIDRegistry>();
    for (const auto& event : events) transport_->control(event);
    EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::transportFailed));
    EXPECT_EQ(reportedCode(), "");
    EXPECT_EQ(logger_->errors(), Lines{"Live-Session wurde kontrolliert beendet"});
    EXPECT_TRUE(transport_->stopped());
  }
}

TEST_F(LiveVideoHostTest, InputWithoutWindowEndsWithTransportFailed) {
  // Input that arrives before any window is selected ends the run like a malformed control event,
  // with no report.
  transport_->input(pointer(kS1, "1"));
  EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::transportFailed));
  EXPECT_EQ(reportedCode(), "");
}

// A tablet that sends input and ends its session right after: the end, handled first as
// control always is, has taken the session down when the input is read. That input is dropped,
// also once the next session has started; the connection and the next session go on.
TEST_F(LiveVideoHostTest, InputQueuedBeforeTheEndOfItsSessionIsDropped) {
  // The script's order makes the end request be read before the input poll that would see the
  // first kS1 pointer.
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  transport_->control(endRequest(kS1));
  transport_->input(pointer(kS1, "1"));
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w2", kS2));
  // A kS1 sequence that arrives after kS2 has started is still dropped, and nothing is logged for
  // it.
  transport_->input(pointer(kS1, "2"));
  // Injected: the only move in the expected calls, after the two focus calls, one for each
  // selection.
  transport_->input(pointer(kS2, "1"));
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(reportedCode(), "");
  EXPECT_EQ(logger_->errors(), Lines{});
  // Only the new session's input was injected.
  EXPECT_EQ(injector_->calls(), (Lines{"focus", "focus", "move 639,0"}));
}

TEST_F(LiveVideoHostTest, InputOutOfOrderIsReportedAsWindowUnavailable) {
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  // Repeating sequence "5" makes the second event out of order. The first is injected; the second
  // is reported as window_unavailable.
  transport_->input(pointer(kS1, "5"));
  transport_->input(pointer(kS1, "5"));
  EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
  EXPECT_EQ(reportedCode(), "window_unavailable");
  EXPECT_EQ(logger_->errors(), (Lines{"Live-Session: Input abgelehnt (outOfOrder)",
                                      "Live-Session wurde kontrolliert beendet"}));
  // One event was injected; the rejected one posted nothing.
  EXPECT_EQ(injector_->calls(), (Lines{"focus", "move 639,0"}));
}

// The sink latches the encoder's failure on the delivery thread; the next iteration
// reports it, before any further event is read.
TEST_F(LiveVideoHostTest, EncoderFailureIsReportedAsInternalWithinOneIteration) {
  // Every frame fails to encode.
  encoders_->result = [](const CapturedWindowFrame&) -> EncodedVideoResult {
    return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  };
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  // The failing frame is delivered during this poll, on the caller's thread as the delivery thread
  // would.
  transport_->act([this] { capture_->deliver(captured(0, true)); });
  transport_->control({{"type", "connected"}});
  // Confirms the report, so the wait ends without the drain hook. The "connected" above is only
  // read afterwards.
  transport_->control({{"type", "error"}, {"code", "native"}});
  EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
  EXPECT_EQ(reportedCode(), "internal");
  EXPECT_EQ(logger_->errors(), (Lines{"Live-Session: Encoder fehlgeschlagen (encodingFailed)",
                                      "Live-Session: phase=encode_transport",
                                      "Live-Session wurde kontrolliert beendet"}));
  auto calls = transport_->calls();
  const auto error = std::find(calls.begin(), calls.end(), "send error");
  ASSERT_NE(error, calls.end());
  // After the poll that delivered the frame: the input poll of that iteration, the idle
  // sleep, then the report.
  EXPECT_EQ(*(error - 1), "pollInput");
  EXPECT_EQ(*(error - 2), "poll");
  // Capture is ended after the failure.
  EXPECT_EQ(capture_->calls().back(), "endSession");
}

TEST_F(LiveVideoHostTest, CaptureFailureLatchesTheCapturePhase) {
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  // Capture ending on its own is reported as internal, while a capture refused at setup reports
  // window_unavailable (see SetupFailuresNameTheirPhase).
  transport_->act([this] { capture_->end(WindowCaptureEndReason::windowUnavailable); });
  transport_->control({{"type", "error"}, {"code", "native"}});
  EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
  EXPECT_EQ(reportedCode(), "internal");
  EXPECT_EQ(logger_->errors()[0], "Live-Session: phase=capture");
}

TEST_F(LiveVideoHostTest, FailureReportDropsOtherEventsFor750Milliseconds) {
  discovery_->discoverError = WindowDiscoveryError::screenRecordingRequired;
  // With no drain hook, polls on the empty script return nothing and the wait ends only at its
  // limit.
  transport_->setOnDrained(nullptr);  // the wait runs its full course
  transport_->control(listRequest());
  transport_->control({{"type", "connected"}});
  // Arrives during the report wait and is dropped, so discovery runs only once.
  transport_->control(listRequest("9"));
  EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
  EXPECT_EQ(transport_->sentTypes(), Lines{"error"});
  EXPECT_EQ(reportedCode(), "permission_required");
  EXPECT_EQ(discovery_->discoveries(), 1) << "the second request was dropped";
  // The fake clock moves only through the host's sleeps, so elapsed measures the wait itself: at
  // least 750 ms and under 770 ms.
  EXPECT_GE(clock_->elapsed(), 750ms);
  EXPECT_LT(clock_->elapsed(), 770ms);
  EXPECT_EQ(logger_->errors()[0], "Live-Session: phase=permission");
}

TEST_F(LiveVideoHostTest, SetupFailuresNameTheirPhase) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* phase;
    const char* code;
  };
  // Each arrangement makes one setup step fail. The reported code follows the failure,
  // permission_required for screen recording and window_unavailable otherwise, while the logged
  // phase names the step that failed.
  const Case cases[] = {
      {"window gone at activation",
       [this] { injector_->focusError = InputInjectionError::windowUnavailable; },
       "Live-Session: phase=window_unavailable", "window_unavailable"},
      {"window_selected not sent", [this] { transport_->failSendsOf("window_selected"); },
       "Live-Session: phase=encode_transport", "window_unavailable"},
      {"capture refused", [this] { capture_->startError = WindowCaptureError::streamStartFailed; },
       "Live-Session: phase=capture", "window_unavailable"},
      {"no screen recording",
       [this] { capture_->startError = WindowCaptureError::screenRecordingRequired; },
       "Live-Session: phase=permission", "permission_required"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    resetTransport();
    logger_ = std::make_shared<RecordingLogger>();
    // A fresh injector and capture keep one case's failure from leaking into the next; make()
    // picks up the new members when run() builds the host.
    injector_ = std::make_shared<FakeInjector>();
    capture_ = std::make_shared<FakeCapture>();
    test.arrange();
    transport_->control(listRequest());
    // The registry is not reset here, so appending the case name gives every run an unclaimed
    // session id.
    transport_->control(selection("x11-v1:w1", kS1 + test.name));
    EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::captureFailed));
    EXPECT_EQ(reportedCode(), test.code);
    EXPECT_EQ(logger_->errors()[0], test.phase);
  }
}

TEST_F(LiveVideoHostTest, StopDuringActivationSendsNothingMore) {
  // Clears itself first so it fires only once, then stops the host while the selection is
  // resolving the window.
  discovery_->onResolve = [this] {
    discovery_->onResolve = nullptr;
    stopFromAnotherThread();
  };
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  transport_->control(listRequest());
  EXPECT_TRUE(run(/*withInput=*/false).has_value());
  EXPECT_EQ(transport_->sentTypes(), Lines{"window_list"});
  // The window was never prepared, yet restore was still called.
  EXPECT_EQ(resizer_->calls(), Lines{"restore"}) << "prepare never ran";
  // Either capture was never started, or it only saw the end of the session.
  EXPECT_TRUE(capture_->calls().empty() || capture_->calls() == Lines{"endSession"});
  EXPECT_TRUE(logger_->errors().empty());
  EXPECT_TRUE(transport_->stopped());
  // The second list request is never read after the stop.
  EXPECT_EQ(transport_->remaining(), 1u);
}

TEST_F(LiveVideoHostTest, StopBeforeRunAndTwiceIsHarmless) {
  host_ = make(transport_);
  host_->stop();
  host_->stop();
  EXPECT_TRUE(host_->run().has_value());
  // The transport sees a single stop and is never started or polled.
  EXPECT_EQ(transport_->calls(), Lines{"stop"});
}

TEST_F(LiveVideoHostTest, TransportThatDoesNotStartFailsRun) {
  transport_->failStart();
  EXPECT_EQ(runError(), LiveSessionError(LiveVideoHostError::transportFailed));
  // After a failed start the host leaves stopping the transport to its caller.
  EXPECT_FALSE(transport_->stopped()) << "the caller stops the session";
}

TEST_F(LiveVideoHostTest, RestoreFailureIsLoggedWithItsCase) {
  resizer_->restoreError = WindowResizeError::restoreFailed;
  transport_->control(listRequest());
  transport_->control(selection("x11-v1:w1", kS1));
  transport_->control(endRequest(kS1));
  // A failed restore is logged but does not fail the run.
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(logger_->errors(),
            Lines{"Live-Session: Ursprüngliche Fenstergröße konnte nicht wiederhergestellt "
                  "werden (restoreFailed)"});
  // session_ended is still the last command sent.
  EXPECT_EQ(transport_->sentTypes().back(), "session_ended");
}

}  // namespace
}  // namespace tw::host
