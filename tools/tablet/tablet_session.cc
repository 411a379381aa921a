/*
 * Runs one viewer session through its callbacks and steers it from the calling thread. The
 * callbacks record state, the first window list, the selected window, video configurations and
 * frames into a shared Progress under its mutex and notify its condition variable.
 * runTabletSession waits on that for a window to choose and then for streaming, clicks halfway
 * through the receive time, asks for the end and waits for the host's confirmation before stopping
 * the session. The lock is released around every call into the session.
 */
#include "tools/tablet/tablet_session.h"

#include <condition_variable>
#include <mutex>

namespace tw::tools {
namespace {

using namespace std::chrono_literals;
using client::ViewerState;
using Clock = std::chrono::steady_clock;

// Connecting, negotiating and selecting together must not take longer than this.
constexpr auto kSelectLimit = 30s;
// Frames still in flight come first on their own channel; the end comes on control.
constexpr auto kEndLimit = 10s;
// Half of 65,536, so the click goes to the middle of the 16-bit range on both axes.
constexpr std::uint16_t kCentre = 32'768;

// What the session reported from its own thread, for the calling thread to wait on.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  ViewerState state = ViewerState::idle;
  std::string detail;
  // Chooses between the failure texts when no stream came.
  bool reachedConnected = false;
  bool listSeen = false;  // the window was chosen from the first list
  std::optional<std::string> windowToSelect;
  bool streaming = false;
  Clock::time_point streamingSince;
  // Gates configurations and frames; it is set when streaming first begins and cleared once the
  // receive time is over.
  bool collecting = false;
  // Makes a later connected state count as the host's confirmation of the end.
  bool endRequested = false;
  std::optional<std::string> failure;
  TabletSessionResult result;

  [[nodiscard]] bool over() const { return state == ViewerState::ended || failure.has_value(); }
};

}  // namespace

std::expected<TabletSessionResult, std::string> runTabletSession(TabletSessionOptions options) {
  Progress progress;
  client::ViewerSessionOptions sessionOptions;
  sessionOptions.credentials = std::move(options.credentials);
  sessionOptions.host = options.host;
  sessionOptions.hostPin = options.hostPin;
  sessionOptions.connectTimeout = 10s;
  sessionOptions.reconnect = false;
  // The recording is the stream as it came; only its first picture is decoded, afterwards.
  sessionOptions.decode = false;

  client::ViewerCallbacks callbacks;
  callbacks.onState = [&](ViewerState state, const std::string& detail) {
    std::lock_guard lock(progress.mutex);
    progress.state = state;
    // An empty detail keeps the previous one, so the failure text can still quote it.
    if (!detail.empty()) progress.detail = detail;
    if (state == ViewerState::connected) {
      progress.reachedConnected = true;
      // Connected again after the end was asked for: the host confirmed it.
      if (progress.endRequested) progress.result.sessionEnded = true;
    } else if (state == ViewerState::streaming && !progress.streaming) {
      progress.streaming = true;
      progress.streamingSince = Clock::now();
      progress.collecting = true;
    }
    progress.changed.notify_all();
  };
  callbacks.onHostInfo = [&](const client::HostDescription& host) {
    std::lock_guard lock(progress.mutex);
    progress.result.codec = host.codec;
  };
  callbacks.onWindows = [&](const std::vector<client::ViewerWindow>& windows) {
    std::lock_guard lock(progress.mutex);
    // Only the first list counts; later lists neither change the choice nor fail the session.
    if (progress.listSeen) return;
    progress.listSeen = true;
    progress.result.windows = windows;
    for (const auto& window : windows) {
      // An empty windowTitle is found at position 0 in any title, so it picks the first listed
      // window.
      if (window.title.find(options.windowTitle) != std::string::npos) {
        progress.windowToSelect = window.id;
        break;
      }
    }
    if (!progress.windowToSelect) progress.failure = "kein passendes Fenster";
    progress.changed.notify_all();
  };
  callbacks.onSelectionRefused = [&](const std::string& reason) {
    std::lock_guard lock(progress.mutex);
    progress.failure = "Host meldet Protokollfehler " + reason + " bei WindowSelected";
    progress.changed.notify_all();
  };
  callbacks.onWindowSelected = [&](const client::ViewerWindow& window) {
    std::lock_guard lock(progress.mutex);
    progress.result.selected = window;
  };
  callbacks.onVideoConfiguration = [&](const client::VideoConfiguration& configuration) {
    std::lock_guard lock(progress.mutex);
    if (!progress.collecting) return;
    progress.result.config = configuration;
    // The frame count at that moment marks where the new configuration starts: after 40 frames,
    // frames 40 and later belong to it.
    progress.result.configFrom = progress.result.frames.size();
  };
  callbacks.onEncodedFrame = [&](const client::EncodedFrame& frame) {
    std::lock_guard lock(progress.mutex);
    if (progress.collecting) progress.result.frames.push_back(frame);
  };

  client::ViewerSession session(std::move(sessionOptions), std::move(callbacks));
  // Ends the session; the lock is never held across stop(), which waits for the callbacks.
  const auto fail = [&](std::unique_lock<std::mutex>& lock, std::string why) {
    lock.unlock();
    session.stop();
    return std::unexpected(std::move(why));
  };
  session.start();

  std::unique_lock lock(progress.mutex);
  // Streaming also ends this wait, and then no selection is sent.
  progress.changed.wait_for(lock, kSelectLimit, [&] {
    return progress.windowToSelect.has_value() || progress.streaming || progress.over();
  });
  if (progress.windowToSelect && !progress.over()) {
    const std::string id = *progress.windowToSelect;
    lock.unlock();
    session.selectWindow(id);
    lock.lock();
    progress.changed.wait_for(lock, kSelectLimit,
                              [&] { return progress.streaming || progress.over(); });
  }
  if (!progress.streaming || progress.over()) {
    if (progress.failure) return fail(lock, *progress.failure);
    // Names the step that went unanswered: no connection at all, a list seen but no stream after
    // the selection, or no list.
    std::string why = !progress.reachedConnected ? "Verbindung zum Host fehlgeschlagen"
                      : progress.listSeen        ? "keine Antwort: WindowSelected"
                                                 : "keine Antwort: WindowList";
    if (!progress.detail.empty()) why += " (" + progress.detail + ")";
    return fail(lock, why);
  }

  // The receive time counts from the start of streaming, not from the connection.
  const auto start = progress.streamingSince;
  if (options.click) {
    // With receiveFor at 10 s, the click goes out 5 s after streaming began; the release is sent
    // only if the press was.
    progress.changed.wait_until(lock, start + options.receiveFor / 2,
                                [&] { return progress.over(); });
    if (!progress.over()) {
      lock.unlock();
      using client::ViewerPointerButton;
      const bool pressed =
          session.sendPointer(kCentre, kCentre, ViewerPointerButton::primary, true).has_value();
      const bool released =
          pressed &&
          session.sendPointer(kCentre, kCentre, ViewerPointerButton::primary, false).has_value();
      lock.lock();
      // A failure makes over() true, so the wait below returns at once and the session fails with
      // this text.
      if (!released) progress.failure = "Klick konnte nicht gesendet werden";
      progress.result.clickSent = released;
    }
  }
  progress.changed.wait_until(lock, start + options.receiveFor, [&] { return progress.over(); });
  // Frames arriving while the session ends are no longer recorded.
  progress.collecting = false;
  if (progress.over()) return fail(lock, progress.failure.value_or("Verbindung beendet"));

  // A session the host already ended on its own has nothing left to end.
  if (progress.state == ViewerState::streaming) {
    progress.endRequested = true;
    lock.unlock();
    session.endSession();
    lock.lock();
    // A timeout here still returns the result, with sessionEnded left false.
    progress.changed.wait_for(lock, kEndLimit, [&] {
      return progress.result.sessionEnded || progress.state == ViewerState::ended;
    });
  }
  // The result is moved out under the lock, before stop() and after the last wait.
  TabletSessionResult result = std::move(progress.result);
  lock.unlock();
  session.stop();
  return result;
}

}  // namespace tw::tools
