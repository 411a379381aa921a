/*
 * Runs the viewer from a script with no window. The options are parsed and checked, the identity
 * is loaded or created, and a ViewerSession is started without decoding that selects a window by
 * title on its own. The session callbacks write into one shared Progress under its mutex and
 * notify its condition variable. The main thread waits on it in stages: up to 30 s for streaming,
 * then the requested number of seconds, then up to 5 s for a clean end. Encoded frames are counted
 * and, with --record, written into an MP4 recorder, and the exit code sums up the whole run.
 */
#include "client/viewer/headless.h"

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "client/identity/viewer_identity.h"
#include "client/session/terminal_text.h"
#include "client/session/viewer_session.h"
#include "client/viewer/mp4_recorder.h"

namespace tw::client {
namespace {

using namespace std::chrono_literals;

// Printed after every option error.
constexpr char kUsage[] =
    "usage: tellwind-viewer --headless --identity DIR --host IP:PORT --host-pin HEX "
    "--window TITLE --seconds N [--record FILE.mp4]";

// The upper bound for --seconds: one day.
constexpr unsigned kLongestRunSeconds = 86'400;

// What the session reported, for the main thread to wait on.
struct Progress {
  // Guards every other field; the callbacks and the waiting main thread both take it.
  std::mutex mutex;
  std::condition_variable changed;
  ViewerState state = ViewerState::idle;
  std::string detail;
  // Stays true once streaming was reported, even after state moves on; the listing callback and
  // the waits both read it.
  bool streaming = false;
  // True when the latest listing before streaming had no title containing the wanted text.
  bool windowMissing = false;
  bool refused = false;
  // The titles of that listing, made terminal-safe, for the error message.
  std::string windowsSeen;
  // The first recording error; once it is set, nothing more is written.
  std::string recordError;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  // Null until a first video configuration arrives with --record and the file opens.
  std::unique_ptr<Mp4Recorder> recorder;
  // The configuration the recording began with; later configurations are compared against it.
  std::optional<VideoConfiguration> recordedConfiguration;
};

// Only tells whether some title is a candidate. Which window is taken is left to the session
// through autoSelectTitle.
bool titleMatches(const std::string& title, const std::string& wanted) {
  return title.find(wanted) != std::string::npos;
}

}  // namespace

// Every option except "--headless" takes the next argument as its value. So "--seconds --record"
// makes "--record" the value of --seconds, which then fails the number check. A repeated option
// overwrites the earlier value.
std::expected<HeadlessOptions, std::string> parseHeadlessOptions(int argc, char** argv) {
  HeadlessOptions options;
  bool haveIdentity = false, haveHost = false, havePin = false, haveWindow = false,
       haveSeconds = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--headless") continue;
    const bool known = option == "--identity" || option == "--host" || option == "--host-pin" ||
                       option == "--window" || option == "--seconds" || option == "--record";
    if (!known) return std::unexpected("unknown option " + std::string(option));
    // This is checked before ++i, so a trailing option never reads past argv.
    if (i + 1 >= argc) return std::unexpected(std::string(option) + " needs a value");
    const std::string_view value = argv[++i];
    if (option == "--identity") {
      if (value.empty()) return std::unexpected(std::string("--identity needs a directory"));
      options.identity = std::string(value);
      haveIdentity = true;
    } else if (option == "--host") {
      const auto address = parseHostAddress(value);
      if (!address) {
        return std::unexpected("--host " + std::string(value) + " is not IP:PORT");
      }
      options.host = *address;
      haveHost = true;
    } else if (option == "--host-pin") {
      const auto pin = parseHostPin(value);
      if (!pin) return std::unexpected(std::string("--host-pin needs 64 hexadecimal digits"));
      options.hostPin = *pin;
      havePin = true;
    } else if (option == "--window") {
      if (value.empty()) return std::unexpected(std::string("--window needs a title"));
      options.window = std::string(value);
      haveWindow = true;
    } else if (option == "--seconds") {
      unsigned seconds = 0;
      // "10s" stops at 's' and "0" parses but is refused below, so both give the same message.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (value.empty() || ec != std::errc{} || end != value.data() + value.size() ||
          seconds == 0 || seconds > kLongestRunSeconds) {
        return std::unexpected("--seconds needs a whole number from 1 to " +
                               std::to_string(kLongestRunSeconds));
      }
      options.seconds = seconds;
      haveSeconds = true;
    } else {
      if (value.empty()) return std::unexpected(std::string("--record needs a file"));
      options.record = std::string(value);
    }
  }
  // Required options are checked after the loop, so they may come in any order; --record stays
  // optional.
  if (!haveIdentity) return std::unexpected(std::string("--identity is missing"));
  if (!haveHost) return std::unexpected(std::string("--host is missing"));
  if (!havePin) return std::unexpected(std::string("--host-pin is missing"));
  if (!haveWindow) return std::unexpected(std::string("--window is missing"));
  if (!haveSeconds) return std::unexpected(std::string("--seconds is missing"));
  return options;
}

int runHeadless(int argc, char** argv) {
  const auto parsed = parseHeadlessOptions(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "tellwind-viewer: %s\n%s\n", parsed.error().c_str(), kUsage);
    // Exit code 2 is kept for bad options.
    return 2;
  }
  const HeadlessOptions& options = *parsed;
  IdentityStore store(options.identity);
  const auto identity = store.loadOrCreate();
  if (!identity) {
    std::fprintf(stderr, "tellwind-viewer: %s\n", identity.error().message().c_str());
    return 1;
  }
  std::printf("identity pin %s\n", hexOf(identity->tlsPin).c_str());
  // Flushed at once, so a reader on a pipe sees the pin before the session runs.
  std::fflush(stdout);

  // Declared before the session, so it is destroyed after it. The callbacks hold references to it
  // and to options.
  Progress progress;
  ViewerSessionOptions sessionOptions;
  sessionOptions.credentials = {identity->certificateDer, identity->tlsKeyPkcs8};
  sessionOptions.host = options.host;
  sessionOptions.hostPin = options.hostPin;
  // A host that is still starting, or a connection lost on the way, gets a few more tries.
  sessionOptions.reconnect = true;
  sessionOptions.backoff = {.first = 300ms, .longest = 2s, .factor = 2, .attempts = 5};
  // Only encoded frames are needed for counting and recording.
  sessionOptions.decode = false;
  sessionOptions.autoSelectTitle = options.window;

  ViewerCallbacks callbacks;
  callbacks.onState = [&](ViewerState state, const std::string& detail) {
    std::lock_guard lock(progress.mutex);
    progress.state = state;
    // An empty detail keeps the earlier one, so a reason given on the way survives the final
    // state.
    if (!detail.empty()) progress.detail = detail;
    if (state == ViewerState::streaming) progress.streaming = true;
    progress.changed.notify_all();
  };
  callbacks.onWindows = [&](const std::vector<ViewerWindow>& windows) {
    std::lock_guard lock(progress.mutex);
    // Once streaming, later listings are ignored, so a listing without the title cannot raise
    // windowMissing.
    if (progress.streaming) return;
    bool found = false;
    progress.windowsSeen.clear();
    for (const auto& window : windows) {
      found = found || titleMatches(window.title, options.window);
      // The loop does not stop at a match, so every title still lands in windowsSeen.
      progress.windowsSeen += "\n  " + terminalSafe(window.title);
    }
    progress.windowMissing = !found;
    progress.changed.notify_all();
  };
  callbacks.onSelectionRefused = [&](const std::string& reason) {
    std::lock_guard lock(progress.mutex);
    progress.detail = "the host refused the window: " + reason;
    progress.refused = true;
    progress.changed.notify_all();
  };
  callbacks.onVideoConfiguration = [&](const VideoConfiguration& configuration) {
    std::lock_guard lock(progress.mutex);
    // Recording happens only with --record and only while no error is stored.
    if (!options.record || !progress.recordError.empty()) return;
    if (progress.recordedConfiguration) {
      // One MP4 track holds one decoder configuration; a new one ends the recording.
      if (progress.recordedConfiguration->codecConfig != configuration.codecConfig ||
          progress.recordedConfiguration->width != configuration.width ||
          progress.recordedConfiguration->height != configuration.height) {
        if (progress.recorder) {
          const auto finished = progress.recorder->finish();
          if (!finished) progress.recordError = finished.error();
        }
        std::fprintf(stderr, "tellwind-viewer: the stream changed to %ux%u; recording stopped\n",
                     configuration.width, configuration.height);
      }
      // A repeat of the same configuration also returns here, leaving the recorder as it is.
      return;
    }
    // Stored before the open, so a failed open is not tried again when the next configuration
    // comes.
    progress.recordedConfiguration = configuration;
    auto recorder = Mp4Recorder::open(options.record->string(), configuration);
    if (!recorder) {
      progress.recordError = recorder.error();
    } else {
      progress.recorder = std::move(*recorder);
    }
  };
  callbacks.onEncodedFrame = [&](const EncodedFrame& frame) {
    std::lock_guard lock(progress.mutex);
    // Every encoded frame is counted, whether or not it is recorded.
    ++progress.frames;
    progress.bytes += frame.data.size();
    if (progress.recorder && progress.recordError.empty()) {
      const auto written = progress.recorder->write(frame);
      if (!written) progress.recordError = written.error();
    }
  };

  ViewerSession session(std::move(sessionOptions), std::move(callbacks));
  session.start();
  bool ok = false;
  {
    std::unique_lock lock(progress.mutex);
    // A refused selection counts as an end, just like the ended state.
    const auto ended = [&] { return progress.state == ViewerState::ended || progress.refused; };
    // Connecting, negotiating and selecting must not take longer than this.
    progress.changed.wait_for(
        lock, 30s, [&] { return progress.streaming || ended() || progress.windowMissing; });
    // This test comes first: the host listed windows, but none matched.
    if (progress.windowMissing && !progress.streaming) {
      std::fprintf(stderr, "tellwind-viewer: the host lists no window titled \"%s\"; it lists:%s\n",
                   options.window.c_str(), progress.windowsSeen.c_str());
    } else if (!progress.streaming) {
      // Covers the 30 s timeout, an ended session and a refusal; an empty detail means nothing was
      // reported in time.
      std::fprintf(
          stderr, "tellwind-viewer: no video: %s\n",
          progress.detail.empty() ? "the host did not answer in time" : progress.detail.c_str());
    } else {
      // Returns early when the session ends; a run cut short that way is a failure.
      progress.changed.wait_for(lock, std::chrono::seconds(options.seconds), ended);
      if (ended()) {
        std::fprintf(stderr, "tellwind-viewer: the connection ended early: %s\n",
                     progress.detail.c_str());
      }
      ok = !ended();
    }
  }
  // Only a run that lasted its full time asks the host for a clean end.
  if (ok) {
    session.endSession();
    std::unique_lock lock(progress.mutex);
    // The host confirms the end, and the frames still in flight arrive before it.
    progress.changed.wait_for(lock, 5s, [&] {
      // connected means the host has taken the stream back to the window list; ended means the
      // connection is gone.
      return progress.state == ViewerState::connected || progress.state == ViewerState::ended;
    });
  }
  session.stop();

  std::lock_guard lock(progress.mutex);
  // A recording that is still open and has no error is finished here, after the session was
  // stopped.
  if (progress.recorder && progress.recordError.empty()) {
    const auto finished = progress.recorder->finish();
    if (!finished) progress.recordError = finished.error();
  }
  std::printf("frames %llu, bytes %llu\n", static_cast<unsigned long long>(progress.frames),
              static_cast<unsigned long long>(progress.bytes));
  if (options.record) {
    if (!progress.recordError.empty()) {
      std::fprintf(stderr, "tellwind-viewer: recording failed: %s\n", progress.recordError.c_str());
      ok = false;
    } else if (!progress.recorder || progress.recorder->framesWritten() == 0) {
      std::fprintf(stderr, "tellwind-viewer: nothing recorded\n");
      ok = false;
    } else {
      std::printf("recorded %llu frames into %s\n",
                  static_cast<unsigned long long>(progress.recorder->framesWritten()),
                  options.record->c_str());
    }
  }
  // A run that reached streaming but got no encoded frame is a failure.
  if (ok && progress.frames == 0) {
    std::fprintf(stderr, "tellwind-viewer: no video arrived\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace tw::client
